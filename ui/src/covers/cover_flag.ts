// Whether the cover screens are part of the page. A constant of the build: off in the shipped
// page, where covers are made through the agents' cover tools; a build with the environment
// variable VANTORY_UI_COVERS=1 turns it on (the screen tests build such a page of their own).

declare const __VANTORY_COVERS__: boolean | undefined;

export const COVERS_ENABLED: boolean =
  typeof __VANTORY_COVERS__ !== "undefined" && __VANTORY_COVERS__;
