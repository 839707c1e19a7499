// Language names are shown as they are in every interface language.

export interface LanguageOption {
  id: string;
  flag: string;
  label: string;
}

export const UI_LANGUAGES: readonly LanguageOption[] = [
  { id: "fr", flag: "🇫🇷", label: "Français" },
  { id: "en", flag: "🇬🇧", label: "English" },
  { id: "es", flag: "🇪🇸", label: "Español" },
  { id: "de", flag: "🇩🇪", label: "Deutsch" },
  { id: "it", flag: "🇮🇹", label: "Italiano" },
  { id: "pt", flag: "🇧🇷", label: "Português" },
  { id: "nl", flag: "🇳🇱", label: "Nederlands" },
  { id: "pl", flag: "🇵🇱", label: "Polski" },
  { id: "sv", flag: "🇸🇪", label: "Svenska" },
  { id: "fi", flag: "🇫🇮", label: "Suomi" },
];

export const TRANSCRIPTION_LANGUAGES: readonly LanguageOption[] = [
  { id: "fr", flag: "🇫🇷", label: "Français" },
  { id: "en", flag: "🇬🇧", label: "English" },
  { id: "es", flag: "🇪🇸", label: "Español" },
  { id: "de", flag: "🇩🇪", label: "Deutsch" },
  { id: "it", flag: "🇮🇹", label: "Italiano" },
  { id: "pt", flag: "🇧🇷", label: "Português" },
  { id: "nl", flag: "🇳🇱", label: "Nederlands" },
  { id: "pl", flag: "🇵🇱", label: "Polski" },
  { id: "ru", flag: "🇷🇺", label: "Русский" },
  { id: "uk", flag: "🇺🇦", label: "Українська" },
  { id: "ja", flag: "🇯🇵", label: "日本語" },
  { id: "ko", flag: "🇰🇷", label: "한국어" },
  { id: "zh", flag: "🇨🇳", label: "中文" },
  { id: "ar", flag: "🇸🇦", label: "العربية" },
  { id: "hi", flag: "🇮🇳", label: "हिन्दी" },
  { id: "tr", flag: "🇹🇷", label: "Türkçe" },
  { id: "vi", flag: "🇻🇳", label: "Tiếng Việt" },
  { id: "th", flag: "🇹🇭", label: "ไทย" },
  { id: "id", flag: "🇮🇩", label: "Indonesia" },
  { id: "sv", flag: "🇸🇪", label: "Svenska" },
];
