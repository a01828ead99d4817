import { set_language, use_language } from "./language";

// The selector names itself and its options each in its own language, so that a user who cannot
// read the current one still finds it; these texts are therefore written out, not translated.
export function LanguageSelect({ id }: { id?: string }) {
  const language = use_language();
  const label = language === "en" ? "Interface language" : "界面语言";
  return (
    <select
      className="language-selector"
      id={id}
      aria-label={label}
      title={label}
      value={language}
      onChange={(event) => set_language(event.target.value)}
    >
      <option value="en">English</option>
      <option value="zh">简体中文</option>
    </select>
  );
}
