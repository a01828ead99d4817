// Which creation screens this build offers. The generation tabs (image, video, audio and motion
// graphics beside the assistant) are off in this release: their panels are built and tested, and
// a build that turns this on shows them.

export const GENERATION_TABS_SHOWN = false;
