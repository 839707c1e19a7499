// Build settings of the page, fixed by build.mjs (TAVRIK_WEBSITE_URL).
declare const __TAVRIK_WEBSITE_URL__: string | undefined;

/** The web site's https base URL, without a trailing "/". */
export const WEBSITE_URL: string =
  typeof __TAVRIK_WEBSITE_URL__ === "string" ? __TAVRIK_WEBSITE_URL__ : "https://tavrik.app";
