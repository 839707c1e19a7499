// The page's toolchain must run on the Node that Debian 12 itself ships: every locked package that
// declares engines.node has to admit it. Plain node:test with no dependency, so it still reports
// the culprit when the locked toolchain itself cannot start.
import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, it } from "node:test";

export const DEBIAN_NODE = "18.20.4";

function parse_version(text) {
  const parts = text.replace(/^v/, "").split(".");
  return [0, 1, 2].map((i) => {
    const part = parts[i];
    return part === undefined || /^[xX*]$/.test(part) ? null : Number.parseInt(part, 10);
  });
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The lowest version a partial one stands for, and the first version past it ("1.2" -> 1.3.0).
function bounds(partial) {
  const low = partial.map((n) => n ?? 0);
  const known = partial.findIndex((n) => n === null);
  if (known === -1) return [low, null];
  if (known === 0) return [low, null];
  const high = low.slice();
  high[known - 1] += 1;
  for (let i = known; i < 3; i++) high[i] = 0;
  return [low, high];
}

function satisfies_comparator(version, comparator) {
  const match = /^(>=|<=|>|<|=|\^|~)?\s*(.*)$/.exec(comparator);
  const [, op = "", rest] = match;
  const partial = parse_version(rest);
  const [low, high] = bounds(partial);
  switch (op) {
    case ">=":
      return compare(version, low) >= 0;
    case ">":
      return high ? compare(version, high) >= 0 : compare(version, low) > 0;
    case "<":
      return compare(version, low) < 0;
    case "<=":
      return high ? compare(version, high) < 0 : compare(version, low) <= 0;
    case "^": {
      const first = low.findIndex((n, i) => n !== 0 || i === 2 || partial[i + 1] === null);
      const top = low.slice(0, first + 1);
      top[first] += 1;
      while (top.length < 3) top.push(0);
      return compare(version, low) >= 0 && compare(version, top) < 0;
    }
    case "~": {
      const top = partial[1] === null ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0];
      return compare(version, low) >= 0 && compare(version, top) < 0;
    }
    default:
      return (
        compare(version, low) >= 0 &&
        (high === null ? compare(version, low) === 0 : compare(version, high) < 0)
      );
  }
}

/** Whether `version` satisfies a node-semver range as packages declare them for engines.node. */
export function satisfies(version, range) {
  const wanted = parse_version(version);
  return range.split("||").some((set) => {
    const comparators = set
      .trim()
      .replace(/^(\S+)\s+-\s+(\S+)$/, ">=$1 <=$2")
      .replace(/(>=|<=|>|<|=|\^|~)\s+/g, "$1")
      .split(/\s+/)
      .filter((c) => c !== "");
    return (
      comparators.length === 0 ||
      comparators.every((c) => c === "*" || satisfies_comparator(wanted, c))
    );
  });
}

describe("reading engines ranges", () => {
  const cases = [
    [">=18", true],
    [">= 14.16", true],
    [">=v12.22.7", true],
    [">=20", false],
    [">=18.20.5", false],
    ["^18.0.0 || >=20.0.0", true],
    ["^20.19.0 || ^22.12.0 || >=24.0.0", false],
    ["20 || >=22", false],
    ["18", true],
    ["18.x", true],
    ["^10 || ^12 || ^13.7 || ^14 || >=15.0.1", true],
    ["^8.16.0 || ^10.6.0 || >=11.0.0", true],
    ["~18.20.0", true],
    ["~18.19", false],
    [">=16 <18.20.4", false],
    [">=16 <=18.20", true],
    ["16 - 18.20", true],
    ["16 - 18.19", false],
    ["*", true],
    ["", true],
  ];
  for (const [range, expected] of cases) {
    it(`${DEBIAN_NODE} ${expected ? "satisfies" : "is outside"} "${range}"`, () => {
      assert.equal(satisfies(DEBIAN_NODE, range), expected);
    });
  }
});

describe("the locked toolchain", () => {
  const lock = JSON.parse(fs.readFileSync(new URL("../../package-lock.json", import.meta.url)));
  const manifest = JSON.parse(fs.readFileSync(new URL("../../package.json", import.meta.url)));

  it(`declares that it runs on Node ${DEBIAN_NODE}`, () => {
    assert.ok(manifest.engines?.node, "package.json has no engines.node");
    assert.ok(satisfies(DEBIAN_NODE, manifest.engines.node), manifest.engines.node);
  });

  it(`holds no package whose engines.node excludes Node ${DEBIAN_NODE}`, () => {
    const excluding = Object.entries(lock.packages)
      .filter(([, entry]) => typeof entry.engines?.node === "string")
      .filter(([, entry]) => !satisfies(DEBIAN_NODE, entry.engines.node))
      .map(([name, entry]) => `${name || "(root)"}@${entry.version}: ${entry.engines.node}`);
    assert.deepEqual(excluding, []);
  });
});
