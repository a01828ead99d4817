// The window's own context menu (reload, inspect and the like) is of no use in an editor; it is
// kept only where text is edited, for cut, copy and paste.

const EDITABLE = 'input, textarea, [contenteditable="true"]';

export function suppress_context_menu(scope: Window = window): void {
  scope.addEventListener("contextmenu", (event) => {
    const target = event.target;
    if (target instanceof Element && target.closest(EDITABLE)) return;
    event.preventDefault();
  });
}
