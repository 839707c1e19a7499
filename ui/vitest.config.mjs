import { defineConfig } from "vitest/config";

import { patient } from "./tests/patience.mjs";

export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Vitest's own limits (5 s a test, 10 s a hook), stretched for a busy machine.
    testTimeout: patient(5_000),
    hookTimeout: patient(10_000),
  },
});
