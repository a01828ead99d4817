// Script start: the bridge is installed before the first render, then the interface is mounted
// inside the boundary that replaces it with the reload screen when drawing fails.

import { createRoot } from "react-dom/client";

import { suppress_context_menu } from "./app/context_menu";
import { DesktopApp } from "./app/DesktopApp";
import { install_bridge } from "./bridge/native_bridge";
import { current_language } from "./i18n/language";
import { StartupErrorBoundary } from "./shared/StartupErrorBoundary";

install_bridge();
suppress_context_menu();
document.documentElement.lang = current_language();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StartupErrorBoundary>
      <DesktopApp />
    </StartupErrorBoundary>,
  );
}
