// The brand record: the product's names, slogan and the brand pictures the page shows.
export const BRAND = {
  name: "Vantory",
  appName: "vantory",
  website: "https://vantory.example",
  tagline: "Say what you want. Get a clean cut.",
  taglineZh: "说出想法，剪好口播",
  wordmark: "./brand/svg/vantory-ai-on-dark.svg",
  icon: "./brand/png/app/app-icon-128.png",
} as const;
