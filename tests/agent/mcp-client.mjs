// Drives the server with the official SDK client: node mcp-client.mjs SDK CLI ROOTS FILE OUTSIDE.
import assert from "node:assert/strict";
import { pathToFileURL } from "node:url";

const [sdk, cli, roots, file, outside] = process.argv.slice(2);
const { Client } = await import(pathToFileURL(`${sdk}/dist/esm/client/index.js`).href);
const { StdioClientTransport } = await import(pathToFileURL(`${sdk}/dist/esm/client/stdio.js`).href);

// The stdio transport forwards only a few variables: hand the data folders on explicitly.
const env = {};
for (const name of ["PATH", "HOME", "VELVANE_DATA_DIR", "VELVANE_SHARED_DATA_DIR", "VELVANE_PRIVATE_SCRATCH",
                    "XDG_DATA_HOME", "OMP_THREAD_LIMIT"])
  if (process.env[name] !== undefined) env[name] = process.env[name];
const transport = new StdioClientTransport({ command: cli, args: ["mcp", "--roots-json", roots], env, stderr: "pipe" });
const client = new Client({ name: "velvane-test", version: "1.0.0" });
await client.connect(transport);
assert.equal(client.getServerVersion().name, "Ostrell");
assert.equal(client.getServerVersion().version, "0.14.0");

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name),
  ["ostrell_status", "ostrell_recommend", "ostrell_analyze", "ostrell_check", "ostrell_export", "ostrell_restore"]);

const inside = await client.callTool({ name: "ostrell_status", arguments: { file } });
assert.equal(inside.isError, false);
assert.equal(inside.structuredContent.status, "awaiting_review");
assert.equal(inside.structuredContent.readable, false);

const out = await client.callTool({ name: "ostrell_status", arguments: { file: outside } });
assert.equal(out.isError, true);
assert.equal(out.structuredContent.status, "blocked");
assert.equal(JSON.parse(out.content[0].text).status, "blocked");

await client.close();
console.log("client ok");
