import de from "./de";
import en from "./en";
import es from "./es";
import fi from "./fi";
import fr from "./fr";
import it from "./it";
import nl from "./nl";
import pl from "./pl";
import pt from "./pt";
import sv from "./sv";
import type { TranslationTable } from "./table";

export type { TranslationTable };

// Registration order; "fr" is the start and fallback language.
export const LANGUAGES = ["fr", "en", "es", "de", "it", "pt", "nl", "pl", "sv", "fi"] as const;
export type LanguageCode = (typeof LANGUAGES)[number];

export const TRANSLATIONS: Readonly<Record<LanguageCode, TranslationTable>> = {
  fr,
  en,
  es,
  de,
  it,
  pt,
  nl,
  pl,
  sv,
  fi,
};
