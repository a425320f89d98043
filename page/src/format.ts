import type { ProgressEvent } from "./bridge";

export const no_time = "\u2013";

const shown_path_length = 55;

function two(value: number): string {
  return String(value).padStart(2, "0");
}

// Seconds since 1970 as "DD-MM-YYYY HH:MM" in the local time zone; 0 is a real time.
export function formatTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return no_time;
  const date = new Date(seconds * 1000);
  return (
    `${two(date.getDate())}-${two(date.getMonth() + 1)}-${date.getFullYear()} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`
  );
}

const month_names = [
  "Jan",
  "Feb",
  "Mar",
  "Apr",
  "May",
  "Jun",
  "Jul",
  "Aug",
  "Sep",
  "Oct",
  "Nov",
  "Dec",
] as const;

// How long before `now` a moment was, in the largest unit that keeps a whole number meaningful;
// a moment ahead of this PC's clock (another PC's, or the server's) counts forward.
export function timeAgo(seconds: number, now: number): string {
  const past = now - seconds;
  const span = Math.abs(past);
  if (span < 5) return "just now";
  let amount: string;
  if (span < 60) amount = `${Math.floor(span)} s`;
  else if (span < 3600) amount = `${Math.floor(span / 60)} min`;
  else if (span < 48 * 3600) amount = `${Math.floor(span / 3600)} h`;
  else amount = `${Math.floor(span / 86400)} days`;
  return past >= 0 ? `${amount} ago` : `in ${amount}`;
}

// Seconds since 1970 as a player compares two of them where a choice is made: the day with its
// month spelled out (the year only when it is not this one), the time to the second and how long
// ago, as "4 Jan 03:10:42, 2 min ago" in a list, "4 Jan 03:10:42 (2 min ago)" inside a sentence,
// in the local time zone.
export function formatMoment(
  seconds: number | null | undefined,
  now: number = Date.now() / 1000,
  within: "list" | "sentence" = "list",
): string {
  if (seconds === null || seconds === undefined) return no_time;
  const date = new Date(seconds * 1000);
  const year =
    date.getFullYear() === new Date(now * 1000).getFullYear() ? "" : ` ${date.getFullYear()}`;
  const moment =
    `${date.getDate()} ${month_names[date.getMonth()]}${year} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
  const ago = timeAgo(seconds, now);
  return within === "list" ? `${moment}, ${ago}` : `${moment} (${ago})`;
}

// A moment inside a sentence, as "4 Jan 03:10:42 (2 min ago)".
export function momentInSentence(seconds: number): string {
  return formatMoment(seconds, Date.now() / 1000, "sentence");
}

// A size as players read it in a file manager: "640 bytes", "12.3 kB", "478 MB", "2.1 GB".
export function formatSize(bytes: number): string {
  if (bytes < 1000) return bytes === 1 ? "1 byte" : `${Math.round(bytes)} bytes`;
  const units = ["kB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value < 100 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// A count with its thousands marked, as "1,204".
export function formatCount(value: number): string {
  return Math.round(value).toLocaleString("en-US");
}

// A folder path as typed or pasted: without the white space around it and one pair of double quotes
// around the rest, which Explorer's "Copy as path" adds (Windows allows no quote in a name).
export function typedPath(text: string): string {
  const trimmed = text.trim();
  if (trimmed.length >= 2 && trimmed.startsWith('"') && trimmed.endsWith('"'))
    return trimmed.slice(1, -1).trim();
  return trimmed;
}

// Keeps the end of a long path, where the folder names that tell paths apart are.
export function shortenPath(path: string): string {
  if (path.length <= shown_path_length) return path;
  return "\u2026" + path.slice(path.length - (shown_path_length - 1));
}

// A progress report as far as its figures go.
export type ProgressFigures = Omit<ProgressEvent, "cancellable">;

const phase_words = {
  download: "Downloading",
  upload: "Uploading",
  pack: "Packing",
  unpack: "Unpacking",
  copy: "Copying",
} as const;

function megabytes(bytes: number): string {
  return (bytes / 1e6).toFixed(1);
}

function whole(value: number): string {
  return Math.floor(value).toLocaleString("en-US");
}

// Transfers are told in bytes of the named object; folder work in files, where it counts them.
function countsFiles(event: ProgressFigures): boolean {
  if (event.phase === "download" || event.phase === "upload") return false;
  return event.files_total !== null || event.files_done > 0 || event.bytes_done === 0;
}

// "Downloading Mods.zip – 12.3 of 48.0 MB", "Unpacking – 1,204 of 3,000 files".
export function formatProgress(event: ProgressFigures): string {
  const transfer = event.phase === "download" || event.phase === "upload";
  const head =
    transfer && event.item ? `${phase_words[event.phase]} ${event.item}` : phase_words[event.phase];
  let figures: string;
  if (countsFiles(event)) {
    figures =
      event.files_total === null
        ? `${whole(event.files_done)} files`
        : `${whole(event.files_done)} of ${whole(event.files_total)} files`;
  } else {
    figures =
      event.bytes_total === null
        ? `${megabytes(event.bytes_done)} MB`
        : `${megabytes(event.bytes_done)} of ${megabytes(event.bytes_total)} MB`;
  }
  return `${head} \u2013 ${figures}`;
}

// The share done, 0 to 1, or null while no total is known.
export function progressShare(event: ProgressFigures): number | null {
  const [done, total] = countsFiles(event)
    ? [event.files_done, event.files_total]
    : [event.bytes_done, event.bytes_total];
  if (total === null) return null;
  if (total === 0) return 1;
  return Math.min(1, Math.max(0, done / total));
}
