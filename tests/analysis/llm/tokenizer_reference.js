// Reference encodings from the npm package's own JavaScript tokenizer (a separate implementation
// of the same tokenizer.json); the expected ids in TokenizerTests.cpp were made with it.
// Usage: node tokenizer_reference.js <third_party/npm/tokenizer-qwen3> < texts.json > expected.json
const fs = require("fs");
const path = require("path");
const vm = require("vm");
// The browser bundle carries its dependencies; it assigns its exports to a global variable.
let source = fs.readFileSync(path.resolve(process.argv[2], "dist/main.global.js"), "utf8");
source = source.replace(/^"use strict";var undefined=/, '"use strict";globalThis.__tokenizerModule=');
vm.runInThisContext(source);
const tokenizer = globalThis.__tokenizerModule.fromPreTrained();
const texts = JSON.parse(fs.readFileSync(0, "utf8"));
const out = texts.map((text) => ({ text, ids: tokenizer.encode(text, { add_special_tokens: false }) }));
process.stdout.write(JSON.stringify(out));
