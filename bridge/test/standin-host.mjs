#!/usr/bin/env node
// A stand-in native messaging host for the extension's tests of what goes
// wrong between the browser and the host: it speaks the framing and the
// handshake, and misbehaves as MODE says.
//
//   node standin-host.mjs MODE [CALLS]
//     exit            ends at once, before reading anything
//     noplugin        answers hello with no plug-in loaded
//     protocol:X.Y    answers hello with protocol X.Y
//     legacy          a host of the first protocol: hello is an unknown method
//     die-on-call     answers hello, ends on the first method call
//     silent          answers hello, never answers a method call
// Every other method call gets the string "STANDIN". CALLS: a file to which
// each request's method is added as it arrives, so that a test can act while
// calls are in flight.
import fs from "node:fs";
const mode = process.argv[2] || "";
const calls = process.argv[3] || null;
if (mode === "exit") process.exit(0);

const send = (message) => {
  const body = Buffer.from(JSON.stringify(message), "utf8");
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);
  process.stdout.write(Buffer.concat([length, body]));
};

function answer(request) {
  const { id, method } = request;
  if (calls) fs.appendFileSync(calls, `${method}\n`);
  if (method === "hello") {
    if (mode === "legacy") return send({ id, error: "script error: hello" });
    const protocol = mode.startsWith("protocol:") ? mode.slice(9) : "1.0";
    const loaded = mode !== "noplugin";
    const value = { protocol, host: "9.2.22.117", plugin: loaded ? "9.2.22.117" : null, pluginLoaded: loaded };
    if (!loaded) value.problem = "npTVAPIForQRBank.dll is missing";
    return send({ id, type: "hello", value });
  }
  if (mode === "die-on-call") process.exit(3);
  if (mode === "silent") return undefined;
  return send({ id, type: "string", value: "STANDIN" });
}

let buffered = Buffer.alloc(0);
process.stdin.on("data", (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  while (buffered.length >= 4 && buffered.length >= 4 + buffered.readUInt32LE(0)) {
    const length = buffered.readUInt32LE(0);
    answer(JSON.parse(buffered.subarray(4, 4 + length).toString("utf8")));
    buffered = buffered.subarray(4 + length);
  }
});
process.stdin.on("end", () => process.exit(0));
