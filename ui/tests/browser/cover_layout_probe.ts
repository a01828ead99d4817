// The page's cover layout as a module of its own, built beside the cover-enabled page only for
// the screen tests, which import it into the page to lay covers out with the page's fonts.

export { load_cover_fonts, make_text_measurer } from "../../src/covers/cover_fonts";
export { layout_cover_text } from "../../src/covers/text_layout";
