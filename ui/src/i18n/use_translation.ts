import { useEffect, useState } from "preact/hooks";

import { current_language, on_language_changed, t } from "./i18n";

/** Re-renders the calling component whenever the page's language changes. */
export function use_translation(): { t: typeof t; language: string } {
  const [language, set_language] = useState(current_language());
  useEffect(() => {
    set_language(current_language());
    return on_language_changed(set_language);
  }, []);
  return { t, language };
}
