// The page's frame: the status bar fixed over the window's bottom edge and the room the page
// leaves for it, and where the page opens.
import { element } from "./dom";

// What the player last pressed or typed into, kept in view when the bar grows over it; until
// then, what the page opened at, as long as the player has not scrolled away from it.
let touched: Element | null = null;
let openedAt: Element | null = null;

const scroll_keys = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home", "End", " "]);

function barTop(): number {
  return element("status-bar").getBoundingClientRect().top;
}

// Scrolls just enough that the element's bottom is above the bar.
function keepAboveBar(target: Element): void {
  const overlap = target.getBoundingClientRect().bottom - barTop();
  if (overlap > 0) window.scrollBy(0, overlap + 8);
}

// The page leaves room below its last card for the bar however tall its lines make it, and what
// the player just used stays above it when a longer message comes.
export function leaveRoomForBar(signal: AbortSignal): void {
  const bar = element("status-bar");
  const root = document.documentElement;
  const measure = () => root.style.setProperty("--status-bar-height", `${bar.offsetHeight}px`);
  measure();
  touched = openedAt = null;
  document.addEventListener(
    "pointerdown",
    (event) => {
      const target = event.target instanceof Element ? event.target : null;
      touched = target?.closest(".container button, .container input, .container label") ?? null;
    },
    { signal, capture: true },
  );
  // The player scrolled away: what they look at now is theirs to keep.
  const away = () => (touched = openedAt = null);
  for (const moved of ["wheel", "touchmove"])
    document.addEventListener(moved, away, { signal, passive: true });
  document.addEventListener(
    "keydown",
    (event) => {
      const onControl =
        event.target instanceof HTMLInputElement || event.target instanceof HTMLButtonElement;
      if (scroll_keys.has(event.key) && !onControl) away();
    },
    { signal, passive: true },
  );
  if (typeof ResizeObserver === "undefined") return;
  const observer = new ResizeObserver(() => {
    measure();
    const kept = touched?.isConnected ? touched : openedAt;
    if (kept) keepAboveBar(kept);
  });
  observer.observe(bar);
  signal.addEventListener("abort", () => observer.disconnect());
}

// Once set up, the page opens at the synchronisation card with its buttons above the bar; on a
// first start it stays at the top, where the settings are.
export function openAt(setUp: boolean): void {
  if (!setUp) return;
  const sync = document.querySelector("section.sync");
  if (!(sync instanceof HTMLElement)) return;
  sync.scrollIntoView?.({ block: "start" });
  openedAt = sync.querySelector(".sync-buttons");
  if (openedAt) keepAboveBar(openedAt);
}
