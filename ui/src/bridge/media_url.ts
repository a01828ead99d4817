// Addresses of a project's media on the core's media endpoint: the loopback server whose base
// the bootstrap reply gives, else the media scheme of the window shell.

import { find_shell } from "./shell_interface";

export type MediaKind = "source" | "preview" | "thumbnail" | "waveform";

function media_base(): string {
  const base = window.__VANTORY_MEDIA_BASE__;
  if (base) return base;
  if (!find_shell(window)) return "pelmora-media://asset";
  return /Windows/.test(navigator.userAgent)
    ? "http://vantory-media.localhost"
    : "vantory-media://asset";
}

export function asset_media_url(projectId: string, assetId: string, kind: MediaKind = "source") {
  return `${media_base()}/${projectId}/${kind}/${assetId}`;
}
