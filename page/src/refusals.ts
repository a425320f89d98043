// A fetch or upload the backend refused until the player decides: what each side holds, side by
// side, and the question put to the player.
import { askToChoose, type Choice } from "./dialogs";
import { numberOrNull, objectOrNull, textOrNull } from "./dom";
import { formatCount, formatMoment, formatSize, no_time } from "./format";

export type Direction = "pull" | "push";

// What is known of one side of a refused folder; any of it may be missing.
export interface Side {
  time: number | null;
  lifetime_earnings: number | null;
  day: number | null;
  // The player who last wrote it.
  written_by: string | null;
  file_count: number | null;
  byte_size: number | null;
}

export interface Refusal {
  folder: "save" | "mods";
  reason: "behind" | "both_changed" | "session";
  text: string;
  local: Side | null;
  cloud: Side | null;
  // How many files the two sides hold differently.
  files_differ: number | null;
}

const confirm_labels = { pull: "Fetch anyway", push: "Upload anyway" } as const;

function readSide(value: unknown): Side | null {
  const side = objectOrNull(value);
  if (!side) return null;
  return {
    time: numberOrNull(side.time),
    lifetime_earnings: numberOrNull(side.lifetime_earnings),
    day: numberOrNull(side.day),
    written_by: textOrNull(side.written_by),
    file_count: numberOrNull(side.file_count),
    byte_size: numberOrNull(side.byte_size),
  };
}

export function readRefusal(value: unknown): Refusal | null {
  const refusal = objectOrNull(value);
  if (!refusal) return null;
  return {
    folder: refusal.folder === "mods" ? "mods" : "save",
    reason: refusal.reason as Refusal["reason"],
    text: String(refusal.text ?? ""),
    local: readSide(refusal.local),
    cloud: readSide(refusal.cloud),
    files_differ: numberOrNull(refusal.files_differ),
  };
}

// The rows a comparison can have, each shown when either side knows it.
const side_rows: [string, (side: Side) => string | null][] = [
  ["Last changed", (side) => (side.time === null ? null : formatMoment(side.time))],
  ["Written by", (side) => side.written_by],
  [
    "Lifetime earnings",
    (side) => (side.lifetime_earnings === null ? null : formatCount(side.lifetime_earnings)),
  ],
  ["In-game day", (side) => (side.day === null ? null : String(side.day))],
  ["Files", (side) => (side.file_count === null ? null : formatCount(side.file_count))],
  ["Size", (side) => (side.byte_size === null ? null : formatSize(side.byte_size))],
];

function cell(tag: "th" | "td", text: string, className = ""): HTMLElement {
  const made = document.createElement(tag);
  made.textContent = text;
  if (className) made.className = className;
  return made;
}

const no_side: Side = {
  time: null,
  lifetime_earnings: null,
  day: null,
  written_by: null,
  file_count: null,
  byte_size: null,
};

// Both sides in a table, "Yours" beside "Cloud", with the rows either side knows; nothing when
// neither knows anything.
export function sidesTable(refusal: Refusal): HTMLElement[] {
  const local = refusal.local ?? no_side;
  const cloud = refusal.cloud ?? no_side;
  const rows: HTMLElement[] = [];
  for (const [label, value] of side_rows) {
    const [mine, theirs] = [value(local), value(cloud)];
    if (mine === null && theirs === null) continue;
    const row = document.createElement("tr");
    row.append(
      cell("th", label),
      cell("td", mine ?? no_time, "side-local"),
      cell("td", theirs ?? no_time, "side-cloud"),
    );
    rows.push(row);
  }
  const shown: HTMLElement[] = [];
  if (rows.length > 0) {
    const table = document.createElement("table");
    table.className = "sides";
    const head = document.createElement("tr");
    head.append(cell("th", ""), cell("th", "Yours"), cell("th", "Cloud"));
    const body = document.createElement("tbody");
    body.append(...rows);
    const thead = document.createElement("thead");
    thead.append(head);
    table.append(thead, body);
    shown.push(table);
  }
  if (refusal.files_differ !== null) {
    const count = refusal.files_differ;
    shown.push(paragraph(count === 1 ? "1 file differs." : `${formatCount(count)} files differ.`));
  }
  return shown;
}

function paragraph(text: string): HTMLElement {
  const line = document.createElement("p");
  line.className = "modal-note";
  line.textContent = text;
  return line;
}

// Asks the player what to do about a refused folder; answers the direction to force, or null.
export function askAboutRefusal(refusal: Refusal, direction: Direction): Promise<Direction | null> {
  const sides = sidesTable(refusal);
  if (refusal.reason === "both_changed") {
    const choices: Choice<Direction>[] = [
      { label: "Keep mine (upload)", value: "push" },
      { label: "Keep theirs (fetch)", value: "pull" },
    ];
    // The sides say it better than the backend's one line each, when they are known.
    if (sides.length === 0)
      return askToChoose("Changed on both sides", refusal.text, choices, sides);
    const both =
      refusal.folder === "save"
        ? "Your save and the cloud save have both changed since your last sync."
        : "Your mods and the cloud mods have both changed since your last sync.";
    return askToChoose("Changed on both sides", both, choices, [
      ...sides,
      paragraph("Keep one of them; the other is kept as a restore point."),
    ]);
  }
  return askToChoose<Direction>(
    "Warning",
    refusal.text,
    [{ label: confirm_labels[direction], value: direction }],
    refusal.reason === "session" ? [] : sides,
  );
}

// What the automatic fetch says of a refusal it leaves to the player.
export function notFetchedText(refusal: Refusal): string {
  if (refusal.reason === "both_changed")
    return `Not fetched: your ${refusal.folder} changed here and in the cloud since your last sync \u2013 fetch or upload it to choose which to keep.`;
  return "Not fetched: the cloud save appears to be behind your local save.";
}
