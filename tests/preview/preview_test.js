// dirblur preview in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. The page's full-resolution image must be the file that
// `dirblur render` writes with the same settings, byte for byte, and so must
// a render of the settings file that the page saves. A linear plate is shown
// through the colour configuration's view, exposure and gamma.
//
//   DIRBLUR=build/tool/dirblur EXAMPLE=examples/example.png node preview_test.js
//   SCREENSHOT=docs/preview.png ...   also saves a picture of the page
"use strict";
const assert = require("node:assert/strict");
const {spawn, spawnSync} = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const dirblur = process.env.DIRBLUR;
const example = process.env.EXAMPLE;
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
assert.ok(dirblur && example, "set DIRBLUR and EXAMPLE");

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "dirblur-preview-test-"));
const file = (name) => path.join(tmp, name);
const children = [];
let browser = null;

function run(args) {
  const r = spawnSync(dirblur, args, {encoding: "utf8"});
  assert.equal(r.status, 0, `dirblur ${args.join(" ")}: ${r.stderr}`);
  return r;
}

// Starts `dirblur preview` and reads the address it prints.
function startPreview(args) {
  const child = spawn(dirblur, ["preview", ...args], {stdio: ["ignore", "pipe", "pipe"]});
  children.push(child);
  let err = "";
  child.stderr.on("data", (d) => { err += d; });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f]+)/);
      if (m) resolve({child, url: m[0], port: Number(m[1]), token: m[2], stderr: () => err});
    });
    child.on("exit", (code) => reject(new Error(`dirblur preview ended (${code}): ${err}`)));
  });
}

// One raw HTTP request; the reply's status and body.
function request(port, {method = "GET", target = "/", host, body} = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: "127.0.0.1", port, method, path: target,
                              headers: {Host: host || `127.0.0.1:${port}`}}, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks)}));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Bytes that are no HTTP request on a connection dropped at once.
function garbage(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.write(Buffer.from(Array.from({length: 4096}, (_, i) => (i * 7919) % 256)), () => socket.destroy());
    });
    socket.on("error", () => resolve());
    socket.on("close", () => resolve());
  });
}

async function waitFor(what, test, seconds = 60) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page's last full-resolution image, once it shows these settings.
async function fullImage(page, frameNumber) {
  await page.waitForFunction(() => {
    const img = document.getElementById("after");
    return img.dataset.mode === "full" && img.dataset.settings === window.preview.settings() &&
           document.body.dataset.busy === "false";
  }, {timeout: 120000});
  if (frameNumber !== undefined)
    await page.waitForFunction((f) => document.getElementById("status").textContent.endsWith("frame " + f),
                               {timeout: 120000}, frameNumber);
  const base64 = await page.evaluate(async () => {
    const bytes = new Uint8Array(await window.preview.shown.full.arrayBuffer());
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  });
  return Buffer.from(base64, "base64");
}

const step = (what) => console.log("preview test: " + what);
const words = (text) => text.split(/\s+/).filter((w) => w.length > 0);

async function main() {
  // A short sequence, and settings with keyframes.
  for (const f of [1, 2, 3]) fs.copyFileSync(example, file(`seq.000${f}.png`));
  fs.writeFileSync(file("start.settings"), "# the look so far\n--angle 1:0,3:90\n--back-strength 12\n--fps 25\n");
  const pattern = file("seq.####.png");
  const preview = await startPreview([pattern, "--settings", file("start.settings")]);
  const {port, token} = preview;

  step("started " + preview.url.replace(/t=.*/, "t=..."));
  // ---- Safe by default. ----
  assert.equal((await request(port, {target: "/"})).status, 403, "no token");
  assert.equal((await request(port, {target: "/?t=" + "0".repeat(token.length)})).status, 403, "wrong token");
  assert.equal((await request(port, {target: "/api/setup?t=" + token, host: `evil.example:${port}`})).status, 403,
               "another Host");
  assert.equal((await request(port, {target: "/api/setup?t=" + token, host: `127.0.0.1.evil.example:${port}`})).status,
               403, "a Host that begins like ours");
  assert.equal((await request(port, {target: "/api/setup?t=" + token})).status, 200);
  step("token and Host checked");
  const big = await request(port, {method: "POST", target: `/api/render?t=${token}&frame=0`, body: "#".repeat(9 << 20)})
                  .catch(() => ({status: 413}));
  assert.equal(big.status, 413, "a body above the cap");
  const named = await request(port, {method: "POST", target: `/api/render?t=${token}&frame=0`, body: "/etc/passwd"});
  assert.equal(named.status, 400, "a file named by the client");
  assert.match(named.body.toString(), /only the controls/);
  step("body cap and file names checked");
  // Only the latest request renders: requests sent while one renders are
  // replaced by the next, and the render under way is dropped when it ends.
  const burst = [];
  for (let i = 0; i < 5; ++i) {
    burst.push(request(port, {method: "POST", target: `/api/render?t=${token}&frame=0&mode=full`,
                              body: `--front-strength ${200 + i}\n`}));
    await new Promise((r) => setTimeout(r, i < 3 ? 20 : 150));  // the last one surely arrives last
  }
  const statuses = (await Promise.all(burst)).map((r) => r.status);
  assert.equal(statuses[4], 200, `the latest request renders (${statuses})`);
  assert.ok(statuses.filter((s) => s === 409).length >= 3, `the others are overtaken (${statuses})`);
  step("requests coalesced: " + statuses.join(" "));
  // Garbage and a reload storm: connections dropped half way.
  await Promise.all(Array.from({length: 40}, () => garbage(port)));
  step("garbage sent");
  await Promise.all(Array.from({length: 30}, () => new Promise((resolve) => {
    const req = http.get({host: "127.0.0.1", port, path: "/?t=" + token}, (res) => { res.destroy(); resolve(); });
    req.on("error", () => resolve());
    setTimeout(() => { req.destroy(); resolve(); }, 5);
  })));
  assert.equal((await request(port, {target: "/api/setup?t=" + token})).status, 200, "alive after garbage");

  step("survived garbage and a reload storm");
  // ---- The page. ----
  const downloads = file("downloads");
  fs.mkdirSync(downloads);
  browser = await puppeteer.launch({
    executablePath: browserPath,
    headless: true,
    userDataDir: file("profile"),
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 760});
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", {behavior: "allow", downloadPath: downloads});
  await page.goto(preview.url);
  await fullImage(page);
  step("page loaded");

  // The controls as the module registers them, grouped as the host shows them.
  const layout = await page.evaluate(() => Array.from(document.querySelectorAll("fieldset"), (f) =>
      [f.querySelector("legend").textContent, f.querySelectorAll(".row").length]));
  assert.deepEqual(layout, [["Front Blur Parameters", 3], ["Back Blur Parameters", 3], ["Noise Parameters", 6]]);
  assert.equal(await page.$eval('.row[data-flag="--angle"] input[type=text]', (e) => e.value), "1:0,3:90",
               "keyframes from the settings file");

  // Moves Front Blur Strength with the mouse: quick images while it moves,
  // the full one when it is let go.
  const slider = await page.$('.row[data-flag="--front-strength"] input[type=range]');
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 2, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) {
    await page.mouse.move(box.x + box.width * 0.012 * i, y);
    await new Promise((r) => setTimeout(r, 40));
  }
  await waitFor("an image while the slider moves", () =>
      page.$eval("#after", (img) => img.dataset.mode === "drag"));
  await page.mouse.up();
  const strength = await page.$eval('.row[data-flag="--front-strength"] input[type=text]', (e) => e.value);
  assert.ok(Number(strength) > 0, `the slider moved (${strength})`);
  const pageFrame1 = await fullImage(page, 1);
  const settings1 = await page.evaluate(() => window.preview.settings());
  run(["render", pattern, "--settings", file("start.settings"), ...words(settings1), "--frames", "1",
       "-o", file("cli1/")]);
  assert.ok(pageFrame1.equals(fs.readFileSync(file("cli1/seq.0001.png"))),
            "the page's full-resolution frame is the render's file, byte for byte");

  step("slider moved: the full image is the render's file");
  // Noise Type shows and hides the noise controls as the module does.
  const visible = () => page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll(".row"),
      (r) => [r.querySelector("label").textContent, !r.hidden])));
  await page.select('.row[data-flag="--noise-type"] select', "layer");
  let v = await visible();
  assert.deepEqual([v["Noise Layer"], v["Seed"], v["Offset"], v["Thickness"]], [true, false, false, false]);
  await page.select('.row[data-flag="--noise-type"] select', "block");
  v = await visible();
  assert.deepEqual([v["Noise Layer"], v["Seed"], v["Offset"], v["Thickness"]], [false, true, true, true]);
  await fullImage(page);

  // A value the command line refuses gets the command line's message.
  const refused = spawnSync(dirblur, ["render", example, "-o", file("x.png"), "--seed", "1001"],
                            {encoding: "utf8"});
  const strengthBox = '.row[data-flag="--seed"] input[type=text]';
  await page.$eval(strengthBox, (e) => { e.value = "1001"; e.dispatchEvent(new Event("change")); });
  const message = await waitFor("the error", () => page.$eval("#error", (e) => e.textContent));
  assert.equal("dirblur render: " + message + "\n", refused.stderr);
  await page.$eval(strengthBox, (e) => { e.value = "7"; e.dispatchEvent(new Event("change")); });

  step("noise controls shown and hidden; a refused value has the command line's message");
  // Another frame: the keyframed angle at frame 2.
  await page.$eval("#frame", (e) => { e.value = "1"; e.dispatchEvent(new Event("change")); });
  const pageFrame2 = await fullImage(page, 2);

  // The 1:1 loupe where the user clicks.
  const after = await (await page.$("#after")).boundingBox();
  await page.mouse.click(after.x + after.width * 0.5, after.y + after.height * 0.5);
  await page.waitForSelector("#loupe:not([hidden])");
  // The loupe's part of the frame, rendered alone at full resolution, is
  // what `dirblur render --region` writes for that part, byte for byte (and
  // that holds the pixels of the whole frame's render there).
  await page.waitForFunction(() => document.getElementById("loupe").dataset.region !== "" &&
                                   document.getElementById("loupe").dataset.settings === window.preview.settings(),
                             {timeout: 120000});
  const loupe = await page.evaluate(async () => {
    const l = document.getElementById("loupe");
    const bytes = new Uint8Array(await window.preview.shown.loupe.arrayBuffer());
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    return {region: l.dataset.region, png: btoa(text), ms: Number(l.dataset.renderMs)};
  });
  const settings2 = await page.evaluate(() => window.preview.settings());
  run(["render", pattern, "--settings", file("start.settings"), ...words(settings2), "--frames", "2",
       "--region", loupe.region, "-o", file("cli2/")]);
  assert.ok(Buffer.from(loupe.png, "base64").equals(fs.readFileSync(file("cli2/seq.0002.png"))),
            "the loupe's part is the --region render's file, byte for byte");
  step(`loupe rendered its part ${loupe.region} at full resolution in ${loupe.ms} ms`);
  if (process.env.SCREENSHOT) await page.screenshot({path: process.env.SCREENSHOT});
  await page.keyboard.press("Escape");

  // Before and after.
  await page.click("#before");
  await page.waitForFunction(() => document.getElementById("original").dataset.frame === "1" &&
                                   !document.getElementById("original").hidden);
  await page.click("#before");

  step("frame 2, loupe, before and after");
  // Saved settings render to the same bytes, keyframes and the file's other flags kept.
  await page.click("#save");
  const saved = path.join(downloads, "dirblur.settings");
  await waitFor("the saved settings", () => fs.existsSync(saved));
  const text = fs.readFileSync(saved, "utf8");
  assert.match(text, /^--angle 1:0,3:90$/m);
  assert.match(text, /^--fps 25$/m);
  assert.match(text, /^--seed 7$/m);
  run(["render", pattern, "--settings", saved, "--frames", "2", "-o", file("cli2/")]);
  assert.ok(pageFrame2.equals(fs.readFileSync(file("cli2/seq.0002.png"))),
            "a render of the saved settings is the page's frame, byte for byte");
  assert.deepEqual(errors, []);

  // A long keyed shot's settings (77 KB) start the page and are saved whole.
  const keys = Array.from({length: 6000}, (_, i) => `${i + 1}:${(i * 0.015).toFixed(3)}`).join(",");
  fs.writeFileSync(file("long.settings"), `# a long shot\n--angle ${keys}\n--front-strength 5\n`);
  const long = await startPreview([pattern, "--settings", file("long.settings")]);
  const longPage = await browser.newPage();
  longPage.on("pageerror", (e) => errors.push(String(e)));
  const longDownloads = file("long-downloads");
  fs.mkdirSync(longDownloads);
  await (await longPage.createCDPSession()).send("Browser.setDownloadBehavior",
                                                 {behavior: "allow", downloadPath: longDownloads});
  await longPage.goto(long.url);
  await fullImage(longPage);
  assert.equal(await longPage.$eval("#error", (e) => e.textContent), "");
  assert.ok(await longPage.$eval("#after", (img, k) => img.dataset.settings.includes(`--angle ${k}\n`), keys),
            "the page renders every key");
  await longPage.click("#save");
  const longSaved = path.join(longDownloads, "dirblur.settings");
  await waitFor("the long saved settings", () => fs.existsSync(longSaved));
  assert.ok(fs.readFileSync(longSaved, "utf8").includes(`--angle ${keys}\n`), "every key saved");
  // Settings beyond the cap are refused on the page, with a message.
  await longPage.evaluate(() => {
    const angle = document.querySelector('.row[data-flag="--angle"] input[type=text]');
    angle.value = Array.from({length: 1000000}, (_, i) => `${i + 1}:1.5`).join(",");
    angle.dispatchEvent(new Event("change"));
  });
  await waitFor("the refusal of settings too large", () =>
      longPage.$eval("#error", (e) => /more than the preview takes/.test(e.textContent)));
  await longPage.close();
  long.child.kill("SIGINT");
  step("long settings shown and saved; too long ones refused on the page");

  // A closed tab leaves the server serving; Ctrl-C ends it.
  await page.close();
  assert.equal((await request(port, {target: "/api/setup?t=" + token})).status, 200);
  const ended = new Promise((resolve) => preview.child.on("exit", (code) => resolve(code)));
  preview.child.kill("SIGINT");
  assert.equal(await ended, 0, preview.stderr());

  await viewTransform();
  console.log("dirblur preview: every browser case passed");
}

// The sRGB encoding of a linear value, as a byte.
const srgbByte = (v) => Math.round(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055));

// The red byte at the middle of a shown image.
async function middlePixel(page, id) {
  return page.evaluate(async (id) => {
    const img = document.getElementById(id);
    await img.decode().catch(() => {});
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    return Array.from(context.getImageData(img.naturalWidth >> 1, img.naturalHeight >> 1, 1, 1).data);
  }, id);
}

// A linear plate of grey 0.18 in ACEScg, rendered in ACEScg, is shown
// through dirblur's own configuration: its sRGB display's default view
// encodes it (118), an exposure of +1 stop doubles the light before the view,
// a gamma of 2 takes the square root of the display's value, the Raw view
// shows the value as stored; before and after go through the same view.
async function viewTransform() {
  const plate = file("grey.exr");
  const made = spawnSync("oiiotool", ["--pattern", "constant:color=0.18,0.18,0.18,1", "16x16", "4", "-d", "float",
                                      "-o", plate], {encoding: "utf8"});
  assert.equal(made.status, 0, made.stderr);
  const preview = await startPreview([plate, "--working-space", "ACEScg"]);
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(preview.url);
  await fullImage(page);
  const views = await page.$$eval("#view option", (options) => options.map((o) => o.textContent));
  assert.deepEqual(views, ["sRGB - Display / Un-tone-mapped", "sRGB - Display / ACES 1.0 - SDR Video",
                           "sRGB - Display / Raw"]);
  const shownAs = async (view, exposure, gamma) => {
    await page.evaluate((view, exposure, gamma) => {
      document.getElementById("view").value = view;
      document.getElementById("exposure").value = exposure;
      document.getElementById("gamma").value = gamma;
      document.getElementById("view").dispatchEvent(new Event("change"));
    }, view, exposure, gamma);
    await page.waitForFunction(() => document.getElementById("after").dataset.viewing === window.preview.viewing() &&
                                     document.body.dataset.busy === "false", {timeout: 60000});
    return (await middlePixel(page, "after"))[0];
  };
  const cases = [
    ["0", "0", "1", srgbByte(0.18)],
    ["0", "1", "1", srgbByte(0.36)],
    ["0", "0", "2", Math.round(255 * Math.sqrt(srgbByte(0.18) / 255))],
    ["2", "0", "1", Math.round(0.18 * 255)],
  ];
  for (const [view, exposure, gamma, expected] of cases) {
    const got = await shownAs(view, exposure, gamma);
    assert.ok(Math.abs(got - expected) <= 1, `view ${view}, exposure ${exposure}, gamma ${gamma}: ${got}, not ${expected}`);
  }
  assert.equal(srgbByte(0.18), 118);
  // Before goes through the same view (exposure +1).
  await shownAs("0", "1", "1");
  await page.click("#before");
  await page.waitForFunction(() => document.getElementById("original").dataset.viewing === window.preview.viewing() &&
                                   !document.getElementById("original").hidden);
  assert.ok(Math.abs((await middlePixel(page, "original"))[0] - srgbByte(0.36)) <= 1, "before through the view");
  // Viewing is not part of the settings.
  assert.doesNotMatch(await page.evaluate(() => window.preview.settings()), /exposure|gamma|view/);
  assert.deepEqual(errors, []);
  await page.close();
  const ended = new Promise((resolve) => preview.child.on("exit", (code) => resolve(code)));
  preview.child.kill("SIGINT");
  assert.equal(await ended, 0, preview.stderr());
  step("a linear plate shown through the view, with exposure and gamma");
}

main().then(() => 0, (e) => { console.error(e); return 1; }).then(async (code) => {
  if (browser) await browser.close().catch(() => {});
  for (const child of children) if (child.exitCode === null) child.kill("SIGKILL");
  fs.rmSync(tmp, {recursive: true, force: true});
  process.exit(code);
});
