// Update latency of `dirblur preview`: one 1920 x 1080 frame, the times from
// a render request to its whole PNG reply, 20 while a slider moves (the
// reduced resolution that the preview chooses) and 20 on release (full
// resolution), each with another Front Blur Strength so that none is the
// one before. Prints the median and the worst of each. Node alone, no
// browser: the page adds the image's decoding to these times.
//
//   python3 bench/make_frames.py photo 1920 1080 /tmp/photo.png
//   node bench/preview_latency.js build/tool/dirblur /tmp/photo.png
"use strict";
const {spawn} = require("node:child_process");
const http = require("node:http");

const [dirblur, frame] = process.argv.slice(2);
if (!dirblur || !frame) {
  console.error("usage: node bench/preview_latency.js DIRBLUR FRAME.png");
  process.exit(2);
}

function post(port, target, body) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const req = http.request({host: "127.0.0.1", port, method: "POST", path: target}, (res) => {
      res.resume();
      res.on("end", () => resolve({status: res.statusCode, headers: res.headers,
                                   ms: Number(process.hrtime.bigint() - started) / 1e6}));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, worst ${sorted[sorted.length - 1].toFixed(0)} ms`;
};

async function main() {
  const child = spawn(dirblur, ["preview", frame], {stdio: ["ignore", "pipe", "inherit"]});
  const {port, token} = await new Promise((resolve) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f]+)/);
      if (m) resolve({port: Number(m[1]), token: m[2]});
    });
  });
  const settings = (strength) => `--angle 30 --front-strength ${strength} --back-strength 40 --front-fade 20\n`;
  await post(port, `/api/render?t=${token}&frame=0&mode=full`, settings(100));  // read the frame once
  const drag = [], full = [], factors = new Set();
  for (let i = 0; i < 20; ++i) {
    const r = await post(port, `/api/render?t=${token}&frame=0&mode=drag`, settings(101 + i));
    drag.push(r.ms);
    factors.add(r.headers["x-downsample"]);
  }
  for (let i = 0; i < 20; ++i) full.push((await post(port, `/api/render?t=${token}&frame=0&mode=full`,
                                                   settings(121 + i))).ms);
  console.log(`dragging (at 1/${[...factors].join(", 1/")}): ${summary(drag)}`);
  console.log(`release (full resolution): ${summary(full)}`);
  child.kill("SIGINT");
}
main();
