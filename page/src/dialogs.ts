// The page's dialogs: the warning dialog, which asks before a one-way step or offers two ways to
// choose between, and the keyboard rules every dialog keeps.
import { element } from "./dom";

// Shows a dialog and keeps keyboard focus inside it until it is hidden again; answers the
// function that hides it and gives focus back.
export function openDialog(overlayId: string, firstFocus: HTMLElement): () => void {
  const overlay = element(overlayId);
  const before = document.activeElement;
  overlay.classList.remove("hidden");
  firstFocus.focus();
  const keep = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const stops = Array.from(
      overlay.querySelectorAll<HTMLElement>("button:not([disabled]):not(.hidden)"),
    );
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey
      ? at <= 0
        ? stops.length - 1
        : at - 1
      : at === -1 || at === stops.length - 1
        ? 0
        : at + 1;
    event.preventDefault();
    stops[next].focus();
  };
  document.addEventListener("keydown", keep);
  return () => {
    document.removeEventListener("keydown", keep);
    overlay.classList.add("hidden");
    if (before instanceof HTMLElement) before.focus();
  };
}

// One way out of the warning dialog besides Cancel.
export interface Choice<T> {
  label: string;
  value: T;
}

// Shows the warning with a button for each choice (at most two) and resolves the one the user
// takes, or null when they cancel. One choice is a step that cannot be taken back and looks it;
// two are two ways to go, alike. What it takes to choose (details) goes under the body. Keyboard
// focus moves onto Cancel and stays inside the dialog; Escape cancels.
export function askToChoose<T>(
  title: string,
  body: string,
  choices: Choice<T>[],
  details: Node[] = [],
): Promise<T | null> {
  const cancel = element("modal-cancel");
  const alt = element("modal-alt");
  const force = element("modal-force");
  const two = choices.length > 1;
  const buttons = two ? [alt, force] : [force];
  alt.className = two ? "modal-btn modal-btn-choice" : "modal-btn hidden";
  force.className = two ? "modal-btn modal-btn-choice" : "modal-btn modal-btn-danger";
  element("modal-title").textContent = title;
  element("modal-body").textContent = body;
  const shownDetails = element("modal-details");
  shownDetails.replaceChildren(...details);
  shownDetails.classList.toggle("hidden", details.length === 0);
  buttons.forEach((button, i) => (button.textContent = choices[i].label));
  const hide = openDialog("modal-overlay", cancel);
  return new Promise((resolve) => {
    const inside = [cancel, ...buttons];
    const close = (chosen: T | null) => {
      cancel.removeEventListener("click", onCancel);
      buttons.forEach((button, i) => button.removeEventListener("click", onChoose[i]));
      document.removeEventListener("keydown", onEscape, true);
      document.removeEventListener("focusin", onFocus, true);
      hide();
      resolve(chosen);
    };
    const onCancel = () => close(null);
    const onChoose = choices.map((choice) => () => close(choice.value));
    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close(null);
    };
    // Focus that escapes some other way (a click beside the box, a script) is brought back.
    const onFocus = (event: FocusEvent) => {
      if (!inside.includes(event.target as HTMLElement)) cancel.focus();
    };
    cancel.addEventListener("click", onCancel);
    buttons.forEach((button, i) => button.addEventListener("click", onChoose[i]));
    document.addEventListener("keydown", onEscape, true);
    document.addEventListener("focusin", onFocus, true);
  });
}

// The warning with one way on; true when the user takes it.
export async function askToOverride(
  body: string,
  confirmLabel: string,
  details: Node[] = [],
): Promise<boolean> {
  return (
    (await askToChoose("Warning", body, [{ label: confirmLabel, value: true }], details)) === true
  );
}
