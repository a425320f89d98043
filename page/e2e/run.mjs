// Drives the built page in headless Chromium against the real command table, served by the
// loopback test bridge (tests/page/bridge_server.cpp), in cloud-folder mode with real temporary
// folders, then in Supabase mode against the bridge's slow Storage stand-in. Then checks the
// computed style of the tokens that carry the page's look.
//
// usage: node e2e/run.mjs <quindle_page_bridge> <dist-folder> [<screenshot-folder>]

import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { dateTree, writeTree } from "./trees.mjs";

const [serverPath, distDir, screenshotDir] = process.argv.slice(2);
if (!serverPath || !distDir) {
  console.error(
    "usage: node e2e/run.mjs <quindle_page_bridge> <dist-folder> [<screenshot-folder>]",
  );
  process.exit(2);
}

const nothing_new = "Nothing new to fetch \u2013 you already have the latest version.";
const local_newer = "Newer locally \u2013 ready to upload";
const cloud_newer = "Newer in cloud \u2013 fetch";
// 5 March 2025 13:07 UTC, shown at 14:07 in the browser's zone below.
const old_time = new Date(Date.UTC(2025, 2, 5, 13, 7, 0));
const old_time_shown = "05-03-2025 14:07";

const root = mkdtempSync(join(tmpdir(), "quindle-page-e2e-"));
const dirs = Object.fromEntries(
  ["home", "config", "data", "profile", "game/Saves", "game/Mods", "drive"].map((name) => {
    mkdirSync(join(root, name), { recursive: true });
    return [name, join(root, name)];
  }),
);
const savePath = dirs["game/Saves"];
const modsPath = dirs["game/Mods"];
const cloudPath = join(dirs.drive, "QuindleSync");

writeTree(savePath, {
  "SaveGame_1/Money.json": '{"LifetimeEarnings": 1200}',
  "SaveGame_1/Game.json": '{"day": 3}',
});
writeTree(modsPath, { "ExampleMod.dll": "mod v1" });
// The mods folder sits beside the game, as the settings check expects.
writeTree(join(root, "game"), { "Schedule I.exe": "MZ" });

// What a first start finds: Steam with the game installed, its Proton prefix with one save.
const steamRoot = join(dirs.home, ".local", "share", "Steam");
const foundSave = join(
  steamRoot,
  "steamapps/compatdata/3164500/pfx/drive_c/users/steamuser/AppData/LocalLow/TVGS/Schedule I/Saves/76561198000000001",
);
const foundMods = join(steamRoot, "steamapps/common/Schedule I/Mods");
writeTree(steamRoot, {
  "steamapps/appmanifest_3164500.acf":
    '"AppState"\n{\n\t"StateFlags"\t\t"4"\n\t"installdir"\t\t"Schedule I"\n}\n',
  "steamapps/common/Schedule I/Mods/ExampleMod.dll": "mod v0",
  "steamapps/common/Schedule I/Schedule I.exe": "MZ",
});
writeTree(foundSave, { "SaveGame_1/Money.json": '{"LifetimeEarnings": 5}' });
dateTree(foundSave, old_time);
const autostartEntry = join(dirs.config, "autostart", "quindle.desktop");
dateTree(savePath, old_time);
dateTree(modsPath, old_time);

// The bridge ------------------------------------------------------------------------------------

const server = spawn(serverPath, [distDir, "--storage"], {
  env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data },
  stdio: ["pipe", "pipe", "inherit"],
});
// The bridge answers each test command written to its standard input with one line.
const lines = [];
const lineWaiters = [];
let partial = "";
server.stdout.on("data", (chunk) => {
  partial += chunk;
  for (let end; (end = partial.indexOf("\n")) >= 0;) {
    const line = partial.slice(0, end);
    partial = partial.slice(end + 1);
    const waiter = lineWaiters.shift();
    if (waiter) waiter(line);
    else lines.push(line);
  }
});
const nextLine = () =>
  lines.length > 0
    ? Promise.resolve(lines.shift())
    : new Promise((resolve) => lineWaiters.push(resolve));
const control = (command) => {
  server.stdin.write(command + "\n");
  return nextLine();
};

let storage;
const [port, secret] = await new Promise((resolve, reject) => {
  (async () => {
    for (;;) {
      const line = await nextLine();
      const stand_in = /^storage (\S+) (\S+) (\S+)$/.exec(line);
      if (stand_in) storage = { url: stand_in[1], key: stand_in[2], bucket: stand_in[3] };
      const match = /^port (\d+) secret ([0-9a-f]+)$/.exec(line);
      if (match) return resolve([Number(match[1]), match[2]]);
    }
  })();
  server.on("exit", (code) => reject(new Error(`bridge server exited with ${code}`)));
  setTimeout(() => reject(new Error("bridge server did not start")), 15000);
});
const origin = `http://127.0.0.1:${port}`;
// The address the program opens: the bridge's secret rides in the fragment.
const appAddress = `${origin}/#${secret}`;
// Opens the page as the program does; a blank page first, since an address that differs only in
// its fragment would not load the page again.
async function openApp() {
  await page.goto("about:blank");
  await page.goto(appAddress);
}

// The browser ----------------------------------------------------------------------------------

const context = await chromium.launchPersistentContext(dirs.profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
  ],
  viewport: { width: 800, height: 600 },
  timezoneId: "Europe/Berlin",
});
const outside = [];
await context.route("**/*", (route) => {
  const url = new URL(route.request().url());
  if (url.protocol === "data:" || url.origin === origin) return route.continue();
  outside.push(url.href);
  return route.abort();
});
const page = context.pages()[0] ?? (await context.newPage());
const pageErrors = [];
page.on("pageerror", (error) => pageErrors.push(String(error)));

// Checks ---------------------------------------------------------------------------------------

let passed = 0;
let failed = 0;
let scenarioBroken = false;

async function check(name, body, { scenario = true } = {}) {
  if (scenario && scenarioBroken) {
    console.log(`skip - ${name}`);
    failed++;
    return;
  }
  try {
    await body();
    console.log(`ok - ${name}`);
    passed++;
  } catch (error) {
    console.log(
      `not ok - ${name}\n  ${String(error?.message ?? error)
        .split("\n")
        .join("\n  ")}`,
    );
    failed++;
    if (scenario) scenarioBroken = true;
  }
}

function equal(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const text = (id) => page.locator(`#${id}`).textContent();

// Waits until the element's text is `expected`; on time-out says what it held instead.
async function waitText(id, expected, timeout = 15000) {
  try {
    await page.waitForFunction(
      ([id, expected]) => document.getElementById(id)?.textContent === expected,
      [id, expected],
      { timeout },
    );
  } catch {
    throw new Error(
      `#${id}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(await text(id))}`,
    );
  }
}

async function waitTextNot(id, old, timeout = 15000) {
  try {
    await page.waitForFunction(
      ([id, old]) => document.getElementById(id)?.textContent !== old,
      [id, old],
      { timeout },
    );
  } catch {
    throw new Error(`#${id}: still ${JSON.stringify(old)}`);
  }
}

async function waitStatus(expected, isError = false) {
  await waitText("sync-status", expected);
  equal(
    await page.locator("#sync-status").getAttribute("class"),
    isError ? "status error" : "status",
    "status line classes",
  );
}

async function card(folder) {
  return {
    local: await text(`${folder}-local-time`),
    cloud: await text(`${folder}-cloud-time`),
    path: await text(`${folder}-path-used`),
    title: await page.locator(`#${folder}-path-used`).getAttribute("title"),
    badge: await text(`${folder}-badge`),
    classes: await page.locator(`#${folder}-badge`).getAttribute("class"),
  };
}

// Saves the settings; warnings about them may follow "Paths saved." on lines of their own.
async function fillSettings(values) {
  for (const [id, value] of Object.entries(values)) await page.fill(`#${id}`, value);
  await page.click("#save-config");
  await page.waitForFunction(() =>
    document.getElementById("sync-status")?.firstChild?.textContent?.startsWith("Paths saved."),
  );
}

async function inView(selector) {
  const box = await page.locator(selector).boundingBox();
  if (!box || box.y < 0 || box.y + box.height > 600 || box.x < 0 || box.x + box.width > 800)
    throw new Error(`${selector} is outside the 800\u00d7600 view: ${JSON.stringify(box)}`);
}

// In view and the element the pointer meets there: nothing (the status bar, a dialog) over it.
// The page may take a frame to make room after the bar grew.
async function uncovered(selector) {
  const met = (selector) => {
    const node = document.querySelector(selector);
    const box = node.getBoundingClientRect();
    const bar = document.getElementById("status-bar").getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return {
      box: [box.left, box.top, box.right, box.bottom],
      barTop: bar.top,
      top: top?.id || top?.className,
      uncovered:
        box.top >= 0 &&
        box.left >= 0 &&
        box.right <= 800 &&
        box.bottom <= 600 &&
        (box.bottom <= bar.top || node.closest("#status-bar") !== null) &&
        top === node,
    };
  };
  let seen;
  for (let tries = 0; tries < 20; tries++) {
    seen = await page.evaluate(met, selector);
    if (seen.uncovered) return;
    await page.waitForTimeout(100);
  }
  await shot("covered");
  throw new Error(`${selector} is covered: ${JSON.stringify(seen)}`);
}

// The ids of the warning dialog's buttons a player can see, each uncovered.
async function dialogButtons() {
  const shown = await page.$$eval("#modal-overlay .modal-actions button", (buttons) =>
    buttons.filter((button) => button.checkVisibility()).map((button) => button.id),
  );
  for (const id of shown) await uncovered(`#${id}`);
  return shown;
}

const shot = async (name) => {
  if (screenshotDir) await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
};

try {
  await check("first start: found folders wait in their fields, no automatic fetch", async () => {
    await openApp();
    await page.waitForFunction(
      () => document.querySelectorAll("#sync-status-cards .status-card").length === 2,
    );
    await page.waitForTimeout(500);
    equal(await page.title(), "Quindle \u2013 Schedule I sync", "title");
    equal(await page.evaluate(() => window.scrollY), 0, "a first start opens at the settings");
    equal(
      await page.evaluate(() => location.href),
      origin + "/",
      "address once the page holds the secret",
    );
    const stranger = await fetch(`${origin}/__quindle/invoke`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name: "get_config", args: {} }),
    });
    equal(stranger.status, 403, "a call without the secret");
    await page.waitForFunction(() => document.getElementById("save-path")?.value !== "");
    equal(await page.inputValue("#save-path"), foundSave, "save-path");
    equal(await page.inputValue("#mods-path"), foundMods, "mods-path");
    for (const id of ["cloud-path", "supabase-url", "supabase-key", "bucket-name"])
      equal(await page.inputValue(`#${id}`), "", id);
    equal(
      await text("found-note"),
      `Found your save folder in the Proton prefix of Steam library ${steamRoot} and the mods ` +
        `folder in Steam library ${steamRoot}. Check them, then press \u201cSave settings\u201d.`,
      "found note",
    );
    equal(
      await page.$eval("#save-path", (field) => field.scrollLeft > 0),
      true,
      "the end of the long path in view",
    );
    equal(
      await page.getAttribute("#save-path", "placeholder"),
      "\u2026/steamapps/compatdata/3164500/pfx/\u2026/Saves/ID",
      "Linux placeholder",
    );
    // Nothing is saved until the player says so.
    equal(existsSync(join(dirs.config, "Quindle", "quindle_config.json")), false, "settings file");
    equal(
      await card("save"),
      { local: "\u2013", cloud: "\u2013", path: "", title: "", badge: "", classes: "status-badge" },
      "save card",
    );
    equal(await text("sync-status"), "", "status line");
    await page.click("#find-save");
    await page.locator("#save-found .found-item").first().waitFor();
    equal(
      await page.locator("#save-found .found-where").allTextContents(),
      [
        `Steam ID 76561198000000001 \u00b7 1 save slot \u00b7 last saved ${old_time_shown} ` +
          `\u00b7 in the Proton prefix of Steam library ${steamRoot}`,
      ],
      "found save folders",
    );
    await shot("first-start");
    await page.click("#find-save");
  });

  await check("saving a save folder one level too high warns and saves all the same", async () => {
    await page.fill("#save-path", join(foundSave, ".."));
    await page.click("#save-config");
    await page.locator("#sync-status .status-warning").waitFor();
    equal(
      await page.locator("#sync-status .status-warning").allTextContents(),
      [`This looks like the folder above your save folder \u2013 pick ${foundSave}`],
      "warnings",
    );
    equal(
      await page.evaluate(() => document.getElementById("sync-status")?.firstChild?.textContent),
      "Paths saved.",
      "status",
    );
    const stored = JSON.parse(
      readFileSync(join(dirs.config, "Quindle", "quindle_config.json"), "utf8"),
    );
    equal(stored.save_path, join(foundSave, ".."), "stored save_path");
    await shot("settings-warning");
  });

  await check("saving trimmed paths shows them on the cards with local-newer badges", async () => {
    await fillSettings({
      "save-path": `  ${savePath} `,
      "mods-path": modsPath,
      "cloud-path": cloudPath,
    });
    await waitText("save-local-time", old_time_shown);
    equal(
      await card("save"),
      {
        local: old_time_shown,
        cloud: "\u2013",
        path: savePath,
        title: savePath,
        badge: local_newer,
        classes: "status-badge badge-push",
      },
      "save card",
    );
    equal(
      await card("mods"),
      {
        local: old_time_shown,
        cloud: "\u2013",
        path: modsPath,
        title: modsPath,
        badge: local_newer,
        classes: "status-badge badge-push",
      },
      "mods card",
    );
    const stored = readFileSync(join(dirs.config, "Quindle", "quindle_config.json"), "utf8");
    equal(JSON.parse(stored).save_path, savePath, "stored save_path");
    equal(JSON.parse(stored).supabase_url, null, "stored supabase_url");
    await shot("settings-saved");
  });

  await check("uploading the save folder from its card", async () => {
    await page.click('.card-upload[data-target="save"]');
    await waitStatus("Save uploaded to cloud.");
    equal(
      readFileSync(join(cloudPath, "Save", "SaveGame_1", "Game.json"), "utf8"),
      '{"day": 3}',
      "cloud copy",
    );
    // Every upload makes both cloud folders; the mods one stays empty.
    equal(readdirSync(join(cloudPath, "Mods")), [], "cloud mods");
    // The save is in step with the copy just made; the mods were not uploaded, and their new
    // empty cloud folder is the newer side.
    await waitText("mods-badge", cloud_newer);
    equal((await card("save")).badge, "", "save badge");
  });

  await check("uploading all sends only what is not in step", async () => {
    await page.click("#sync-push");
    await waitStatus("Mods uploaded to cloud.");
    equal(readFileSync(join(cloudPath, "Mods", "ExampleMod.dll"), "utf8"), "mod v1", "cloud mods");
    await waitText("mods-badge", "");
    if ((await text("mods-cloud-time")) === "\u2013")
      throw new Error("mods cloud time still missing");
  });

  await check("fetching the save folder brings the cloud change down", async () => {
    writeTree(join(cloudPath, "Save"), { "SaveGame_1/Game.json": '{"day": 9}' });
    await page.click('.card-fetch[data-target="save"]');
    await waitStatus("Save fetched from cloud.");
    equal(
      readFileSync(join(savePath, "SaveGame_1", "Game.json"), "utf8"),
      '{"day": 9}',
      "local save",
    );
    equal(
      existsSync(join(savePath, "SaveGame_1", "Variables", "HasExitedRV.json")),
      true,
      "fix-up file",
    );
    await waitTextNot("save-local-time", old_time_shown);
  });

  await check("Undo puts the save back as it was before the fetch", async () => {
    await page.locator("#undo-fetch").waitFor({ state: "visible" });
    await shot("undo-offered");
    await page.click("#undo-fetch");
    await page.waitForFunction(() =>
      /^Save restored from \d\d-\d\d-\d{4} \d\d:\d\d\.$/.test(
        document.getElementById("sync-status")?.textContent ?? "",
      ),
    );
    equal(
      readFileSync(join(savePath, "SaveGame_1", "Game.json"), "utf8"),
      '{"day": 3}',
      "local save",
    );
    equal(
      existsSync(join(savePath, "SaveGame_1", "Variables", "HasExitedRV.json")),
      false,
      "fix-up file",
    );
    equal(await page.locator("#undo-fetch").isVisible(), false, "undo button after undoing");
    // What the fetch brought is still the newer side, and an upload sends nothing over it.
    await waitText("save-badge", cloud_newer);
    await page.click('.card-upload[data-target="save"]');
    await waitStatus("Nothing new to upload for the save \u2013 the cloud copy is newer.");
    equal(
      readFileSync(join(cloudPath, "Save", "SaveGame_1", "Game.json"), "utf8"),
      '{"day": 9}',
      "cloud copy",
    );
    // The restore kept the fetched save in turn, and the list shows both points.
    await page.click("#open-restore-points");
    await page.locator("#restore-overlay:not(.hidden)").waitFor();
    const rows = await page.locator("#restore-list .restore-why").allTextContents();
    equal(
      rows.map((row) => row.split(" \u00b7 ")[0]),
      ["before restore", "before fetch from cloud"],
      "restore points",
    );
    // Points a minute holds several of read apart to the second.
    for (const what of await page.locator("#restore-list .restore-what").allTextContents())
      if (!/^Save \u00b7 \d{1,2} [A-Z][a-z]{2} \d\d:\d\d:\d\d, (just now|\d+ s ago)$/.test(what))
        throw new Error(`restore point time: ${what}`);
    await shot("restore-points");
    await page.locator("#restore-list .restore-btn").first().click();
    await page.locator("#modal-overlay:not(.hidden)").waitFor();
    equal(await dialogButtons(), ["modal-cancel", "modal-force"], "confirmation's buttons");
    await page.click("#modal-cancel");
    await waitStatus("Restore cancelled.");
  });

  await check("fetching all brings only what is newer, then nothing", async () => {
    writeTree(join(cloudPath, "Mods"), { "ExampleMod.dll": "mod v2" });
    await page.click("#sync-pull");
    // The save the Undo turned away is still the newer one.
    await waitStatus("Save fetched from cloud. Mods fetched from cloud.");
    equal(readFileSync(join(modsPath, "ExampleMod.dll"), "utf8"), "mod v2", "local mods");
    await page.click("#sync-pull");
    await waitStatus(nothing_new);
  });

  await check("a failed upload shows the backend's error as an error", async () => {
    writeFileSync(join(dirs.drive, "not-a-folder"), "");
    await fillSettings({ "cloud-path": join(dirs.drive, "not-a-folder", "QuindleSync") });
    await page.click("#sync-push");
    await page.waitForFunction(() =>
      document.getElementById("sync-status")?.textContent?.startsWith("Error: "),
    );
    equal(await page.locator("#sync-status").getAttribute("class"), "status error", "classes");
    await page.locator("#sync-status").scrollIntoViewIfNeeded();
    await shot("upload-error");
    await fillSettings({ "cloud-path": cloudPath });
  });

  await check("run at login makes the autostart entry, which a reload reads back", async () => {
    await page.check("#run-at-startup");
    await waitStatus("Quindle will run at login.");
    const entry = readFileSync(autostartEntry, "utf8");
    if (!/^Exec="\/.*\/quindle"$/m.test(entry)) throw new Error(`autostart entry:\n${entry}`);
    writeTree(join(cloudPath, "Mods"), { "ExampleMod.dll": "mod v3" });
    await openApp();
    await waitStatus("Mods fetched from cloud.");
    equal(await page.isChecked("#run-at-startup"), true, "checkbox");
    equal(await page.inputValue("#save-path"), savePath, "save-path");
    equal(readFileSync(join(modsPath, "ExampleMod.dll"), "utf8"), "mod v3", "local mods");
    await page.uncheck("#run-at-startup");
    await waitStatus("Quindle will no longer run at startup.");
    equal(existsSync(autostartEntry), false, "autostart entry");
    await openApp();
    await waitStatus(nothing_new);
    equal(await page.isChecked("#run-at-startup"), false, "checkbox after a reload");
    await shot("after-reload");
  });

  // Supabase mode against the slow stand-in --------------------------------------------------

  const bridgeCalls = async () => JSON.parse(await control("calls"));
  const pace = (bytes) => control(`pace ${bytes}`);
  const operationButtons = "#sync-pull, #sync-push, .card-fetch, .card-upload";
  const buttonsDisabled = () =>
    page.$$eval(operationButtons, (buttons) => buttons.map((button) => button.disabled));
  // The buttons come back once the operation's last step, the status refresh, is done.
  const buttonsBack = () =>
    page.waitForFunction(
      (selector) => [...document.querySelectorAll(selector)].every((button) => !button.disabled),
      operationButtons,
      { timeout: 15000 },
    );

  // Every file of a tree with its bytes' hash and its time, and every folder.
  function treeState(base, relative = "") {
    const state = {};
    for (const name of readdirSync(join(base, relative)).sort()) {
      const path = join(base, relative, name);
      const info = statSync(path);
      const key = join(relative, name);
      if (info.isDirectory()) {
        state[key + "/"] = info.mtimeMs;
        Object.assign(state, treeState(base, key));
      } else {
        state[key] = createHash("sha256").update(readFileSync(path)).digest("hex") + info.mtimeMs;
      }
    }
    return state;
  }

  await check(
    "Supabase mode: the status bar stays in view at 800\u00d7600 however far the page is scrolled",
    async () => {
      await fillSettings({
        "supabase-url": storage.url,
        "supabase-key": storage.key,
        "bucket-name": storage.bucket,
      });
      const height = await page.evaluate(() => document.documentElement.scrollHeight);
      if (height <= 600) throw new Error(`the page does not scroll at all (${height}px)`);
      for (const y of [0, height / 2, height]) {
        await page.evaluate((y) => window.scrollTo(0, y), y);
        await inView("#sync-status");
      }
      // The last card is not hidden under the bar when scrolled to the end.
      const [cardBottom, barTop] = await page.evaluate(() => [
        document.querySelector(".startup").getBoundingClientRect().bottom,
        document.getElementById("status-bar").getBoundingClientRect().top,
      ]);
      if (cardBottom > barTop) throw new Error(`last card ends at ${cardBottom}, bar at ${barTop}`);
      await page.evaluate(() => window.scrollTo(0, 0));
    },
  );

  await check(
    "a bucket that is not there says so on the cards and under Paths saved.",
    async () => {
      await fillSettings({ "bucket-name": "save" });
      const reason = 'Bucket "save" not found';
      await waitText("save-badge", `Could not check the cloud: ${reason}`);
      equal(await text("mods-badge"), `Could not check the cloud: ${reason}`, "mods card");
      await page.locator("#sync-status .status-warning").waitFor();
      equal(
        await page.locator("#sync-status .status-warning").allTextContents(),
        [`The cloud could not be read: ${reason}`],
        "status line",
      );
      await shot("wrong-bucket");
      await fillSettings({ "bucket-name": storage.bucket });
      await waitText("save-badge", local_newer);
    },
  );

  await check("Supabase mode: uploading all, with a mods folder of some megabytes", async () => {
    writeFileSync(join(modsPath, "Big.bin"), randomBytes(4_000_000));
    await page.click("#sync-push");
    await waitStatus("Save uploaded to Supabase. Mods uploaded to Supabase.");
    await buttonsBack();
  });

  await check(
    "Check connection tries every right on an object of its own and says so",
    async () => {
      await page.click("#check-connection");
      await waitStatus("The key may do everything Quindle needs.");
      const rights = await page.locator("#connection-report .connection-right").allTextContents();
      equal(
        rights.map((line) => line.split(" (")[0] + ": " + line.split(": ").at(-1)),
        [
          "List the bucket: works",
          "Read an object: works",
          "Create an object: works",
          "Overwrite an object: works",
          "Delete an object: works",
        ],
        "rights",
      );
      equal(
        await page.locator("#connection-report .connection-right.works").count(),
        5,
        "rights that work",
      );
      await shot("connection-check");
    },
  );

  await check("an invite code joins the same bucket again, its settings kept", async () => {
    await page.click("#invite-friend");
    const code = await page.inputValue("#invite-code");
    if (!/^QUINDLE1-[A-Z2-7]+$/.test(code)) throw new Error(`invite code ${code}`);
    await page.fill("#join-code", code.toLowerCase());
    await page.click("#join-with-code");
    await page.waitForFunction(() =>
      document
        .getElementById("sync-status")
        ?.firstChild?.textContent?.startsWith('Joined bucket "saves" at '),
    );
    equal(await page.inputValue("#join-code"), "", "code field");
    equal(await page.inputValue("#supabase-url"), storage.url, "address");
    equal(await page.inputValue("#supabase-key"), storage.key, "key");
    equal(await page.inputValue("#bucket-name"), storage.bucket, "bucket");
    await buttonsBack();
  });

  await check("the automatic fetch at start leaves a save changed on both sides", async () => {
    // The player has come further while a friend uploaded too, in the same minute.
    writeTree(savePath, { "SaveGame_1/Money.json": '{"LifetimeEarnings": 99000}' });
    await control("touch Save.zip");
    const now = Math.floor(Date.now() / 1000);
    dateTree(savePath, new Date((now % 60 >= 30 ? now - 20 : now + 20) * 1000));
    await openApp();
    // The page opens at the sync, its buttons in view and uncovered.
    await page.waitForFunction(() => window.scrollY > 0);
    await uncovered("#sync-pull");
    await uncovered("#sync-push");
    await waitStatus(
      "Not fetched: your save changed here and in the cloud since your last sync \u2013 fetch or upload it to choose which to keep.",
    );
    await waitText("save-badge", "Changed here and in the cloud \u2013 choose");
    equal(await page.locator("#modal-overlay").isVisible(), false, "no dialog");
    equal(
      JSON.parse(readFileSync(join(savePath, "SaveGame_1", "Money.json"), "utf8")).LifetimeEarnings,
      99000,
      "local save",
    );
    await buttonsBack();
    await uncovered("#sync-pull");
  });

  await check(
    "the both-changed dialog shows each side to the second; its choices alike",
    async () => {
      await page.click('.card-fetch[data-target="save"]');
      await page.locator("#modal-overlay:not(.hidden)").waitFor();
      equal(await dialogButtons(), ["modal-cancel", "modal-alt", "modal-force"], "buttons");
      const sides = Object.fromEntries(
        await page.$$eval("#modal-details .sides tbody tr", (rows) =>
          rows.map((row) => [
            row.children[0].textContent,
            [...row.children].slice(1).map((cell) => cell.textContent),
          ]),
        ),
      );
      equal(sides["Lifetime earnings"], ["99,000", "1,200"], "earnings");
      const [mine, theirs] = sides["Last changed"];
      const clock = /\d\d:\d\d:\d\d/;
      if (!clock.test(mine) || !clock.test(theirs) || mine === theirs)
        throw new Error(`times: ${mine} / ${theirs}`);
      const look = (id) =>
        page.$eval(`#${id}`, (button) => {
          const style = getComputedStyle(button);
          return [style.color, style.backgroundColor, style.borderTopColor];
        });
      const [alt, force] = [await look("modal-alt"), await look("modal-force")];
      equal(alt, force, "the two choices look alike");
      if (force[0] === "rgb(248, 81, 73)") throw new Error("a choice looks like a danger");
      await shot("both-changed");
      await page.click("#modal-cancel");
      await waitStatus("Fetch cancelled.");
    },
  );

  await check(
    "a double click and one double-clicked choice send exactly one forced fetch",
    async () => {
      const callsBefore = (await bridgeCalls()).length;
      await page.dblclick('.card-fetch[data-target="save"]');
      await page.waitForSelector("#modal-overlay:not(.hidden)");
      equal(await text("modal-title"), "Changed on both sides", "dialog title");
      equal(await page.evaluate(() => document.activeElement?.id), "modal-cancel", "focus");
      const focusAfterTabs = [];
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Tab");
        focusAfterTabs.push(await page.evaluate(() => document.activeElement?.id));
      }
      equal(focusAfterTabs, ["modal-alt", "modal-force", "modal-cancel"], "Tab order");
      equal(await text("modal-force"), "Keep theirs (fetch)", "fetch button");
      await page.dblclick("#modal-force");
      await waitStatus("Save fetched from Supabase.");
      const pulls = (await bridgeCalls())
        .slice(callsBefore)
        .filter((call) => call.name === "do_sync_pull")
        .map((call) => call.args);
      equal(pulls, [{ target: "save" }, { target: "save", force: true }], "fetch calls");
      equal(
        JSON.parse(readFileSync(join(savePath, "SaveGame_1", "Money.json"), "utf8"))
          .LifetimeEarnings,
        1200,
        "fetched save",
      );
    },
  );

  await check(
    "a slow fetch shows its progress moving; Cancel leaves the folders untouched",
    async () => {
      // A friend uploads the mods again, so the fetch has something to bring.
      await control("touch Mods.zip");
      const before = { save: treeState(savePath), mods: treeState(modsPath) };
      await pace(16384);
      await page.click('.card-fetch[data-target="mods"]');
      await page.waitForFunction(() =>
        /^Downloading Mods\.zip \u2013 [\d.]+ of [\d.]+ MB$/.test(
          document.getElementById("progress-text")?.textContent ?? "",
        ),
      );
      equal(await buttonsDisabled(), Array(6).fill(true), "buttons while fetching");
      await inView("#progress-track");
      await inView("#cancel-operation");
      await uncovered("#sync-pull");
      const first = await text("progress-text");
      await waitTextNot("progress-text", first);
      const width = await page.locator("#progress-fill").evaluate((node) => node.style.width);
      if (!/^\d+(\.\d+)?%$/.test(width)) throw new Error(`bar width ${width}`);
      await shot("fetch-progress");
      await page.click("#cancel-operation");
      await waitStatus("Fetch cancelled.");
      await pace(0);
      equal({ save: treeState(savePath), mods: treeState(modsPath) }, before, "local folders");
      equal(await page.locator("#sync-progress").getAttribute("class"), "progress hidden", "bar");
      await buttonsBack();
    },
  );

  await check("Keep mine, the dialog's other choice, uploads the save", async () => {
    writeTree(savePath, { "SaveGame_1/Money.json": '{"LifetimeEarnings": 5000}' });
    await control("touch Save.zip");
    await page.click("#sync-pull");
    await page.locator("#modal-overlay:not(.hidden)").waitFor();
    equal(await text("modal-alt"), "Keep mine (upload)", "the other choice");
    await page.click("#modal-alt");
    await page.waitForFunction(() =>
      document.getElementById("sync-status")?.textContent?.startsWith("Save uploaded to Supabase."),
    );
    await buttonsBack();
  });

  // Computed styles of the tokens that carry the look -----------------------------------------

  // [what, selector, property, expected, hover?]; the dialog rows run with the dialog shown.
  const page_styles = [
    [
      "root gradient",
      "html",
      "background-image",
      "linear-gradient(160deg, rgb(15, 20, 25), rgb(26, 35, 50))",
    ],
    ["root font size", "html", "font-size", "15px"],
    ["column width", ".container", "max-width", "600px"],
    ["banner overlay", ".banner-overlay", "background-color", "rgba(30, 58, 138, 0.72)"],
    ["tagline", ".banner-tagline", "color", "rgb(254, 240, 138)"],
    ["card background", ".sync", "background-color", "rgba(255, 255, 255, 0.04)"],
    ["card border", ".sync", "border-top", "1px solid rgba(255, 255, 255, 0.08)"],
    ["card radius", ".paths", "border-top-left-radius", "10px"],
    ["field background", "#save-path", "background-color", "rgba(0, 0, 0, 0.25)"],
    ["primary button", "#save-config", "background-color", "rgb(35, 134, 54)"],
    ["primary button hovered", "#save-config", "background-color", "rgb(46, 160, 67)", true],
    ["upload all hovered", "#sync-push", "border-top-color", "rgb(46, 160, 67)", true],
    ["fetch all", "#sync-pull", "background-color", "rgba(255, 255, 255, 0.08)"],
    [
      "card upload button hovered",
      ".card-upload",
      "background-color",
      "rgba(35, 134, 54, 0.35)",
      true,
    ],
    ["status card", ".status-card", "background-color", "rgba(0, 0, 0, 0.2)"],
    ["path cell cut", "#save-path-used", "text-overflow", "ellipsis"],
    ["status line error", "#sync-status.error", "color", "rgb(248, 81, 73)"],
    ["local-newer badge", "#probe-push", "background-color", "rgba(35, 134, 54, 0.35)"],
    ["local-newer badge text", "#probe-push", "color", "rgb(63, 185, 80)"],
    ["local-newer badge border", "#probe-push", "border-top-color", "rgba(63, 185, 80, 0.4)"],
    ["cloud-newer badge", "#probe-pull", "background-color", "rgba(56, 139, 253, 0.2)"],
    ["cloud-newer badge text", "#probe-pull", "color", "rgb(88, 166, 255)"],
    ["link button", "#refresh-status", "color", "rgb(88, 166, 255)"],
    ["dialog hidden", "#modal-overlay", "display", "none"],
  ];
  const dialog_styles = [
    ["dialog overlay", "#modal-overlay", "background-color", "rgba(0, 0, 0, 0.65)"],
    ["dialog overlay level", "#modal-overlay", "z-index", "100"],
    ["dialog box", ".modal", "background-color", "rgb(28, 35, 51)"],
    ["dialog box border", ".modal", "border-top", "1px solid rgba(255, 255, 255, 0.12)"],
    ["dialog box shadow", ".modal", "box-shadow", "rgba(0, 0, 0, 0.5) 0px 8px 32px 0px"],
    ["dialog box width", ".modal", "max-width", "420px"],
    ["dialog title", ".modal-title", "color", "rgb(240, 192, 64)"],
    ["dialog body keeps line breaks", "#modal-body", "white-space", "pre-line"],
    ["confirming button", "#modal-force", "background-color", "rgba(248, 81, 73, 0.2)"],
    ["confirming button border", "#modal-force", "border-top-color", "rgba(248, 81, 73, 0.5)"],
    ["confirming button text", "#modal-force", "color", "rgb(248, 81, 73)"],
    [
      "confirming button hovered",
      "#modal-force",
      "background-color",
      "rgba(248, 81, 73, 0.35)",
      true,
    ],
  ];

  async function checkStyles(rows) {
    for (const [what, selector, property, expected, hover] of rows) {
      await check(
        `style: ${what}`,
        async () => {
          const locator = page.locator(selector).first();
          if (hover) await locator.hover();
          else await page.mouse.move(0, 0);
          const actual = await locator.evaluate(
            (node, property) => getComputedStyle(node).getPropertyValue(property),
            property,
          );
          equal(actual, expected, `${selector} ${property}`);
        },
        { scenario: false },
      );
    }
  }

  await page.evaluate(() => {
    const status = document.getElementById("sync-status");
    status.textContent = "";
    status.className = "status error";
    // Badges of their own, which no status refresh of the page resets under the check.
    for (const kind of ["push", "pull"]) {
      const probe = document.createElement("span");
      probe.id = `probe-${kind}`;
      probe.className = `status-badge badge-${kind}`;
      probe.textContent = kind;
      document.querySelector(".status-card").append(probe);
    }
  });
  await checkStyles(page_styles);

  await check(
    "style: the empty status line is 1.25 lines high",
    async () => {
      const [height, lineHeight] = await page
        .locator("#sync-status")
        .evaluate((node) => [
          node.getBoundingClientRect().height,
          parseFloat(getComputedStyle(node).lineHeight),
        ]);
      if (Math.abs(height - 1.25 * lineHeight) > 0.5)
        throw new Error(`height ${height}, line ${lineHeight}`);
    },
    { scenario: false },
  );

  await check(
    "style: the column is 600 pixels wide and centred at 800",
    async () => {
      const [left, right, content] = await page.locator(".container").evaluate((node) => {
        const box = node.getBoundingClientRect();
        const style = getComputedStyle(node);
        return [
          box.left,
          document.documentElement.clientWidth - box.right,
          box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
        ];
      });
      equal([left, content], [right, 600], "margins and content width");
    },
    { scenario: false },
  );

  await page.evaluate(() => {
    document.getElementById("modal-body").textContent =
      "Cloud save has less progress than your local save.\n\nLocal lifetime earnings: 900\nCloud lifetime earnings: 10";
    document.getElementById("modal-force").textContent = "Fetch anyway";
    document.getElementById("modal-force").className = "modal-btn modal-btn-danger";
    document.getElementById("modal-overlay").classList.remove("hidden");
  });
  await checkStyles(dialog_styles);
  await shot("dialog");

  await check(
    "no request left 127.0.0.1 and the page raised no error",
    async () => {
      equal(outside, [], "outside requests");
      equal(pageErrors, [], "page errors");
    },
    { scenario: false },
  );
} finally {
  await context.close();
  server.stdin.end();
  server.kill();
  rmSync(root, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
