// Built-in marks of the project's servers, keyed by the lower-cased server name: SVG child markup on a 32 × 32
// grid. They are data of the build; this build carries none, so every badge shows the icon or the letter.
export const serverMarks = {};
