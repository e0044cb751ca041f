// The TextMate grammar on every example, through vscode-textmate and
// vscode-oniguruma as VS Code runs it: the scopes of test/scopes.txt, and
// no example that ends inside a string, a comment or any other open scope,
// nor a line that ends inside a string.
//
//   node test/grammar-test.js EXAMPLES_DIR
// Prints "N passed, N failed"; the exit status is 1 when any failed.
'use strict';
const fs = require('fs');
const path = require('path');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const examples = path.resolve(process.argv[2] || path.join(__dirname, '../../../examples'));
const grammarPath = path.join(__dirname, '../syntaxes/refal.tmLanguage.json');

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log('FAIL: ' + what);
  }
}

function refFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...refFiles(p));
    else if (entry.name.endsWith('.ref')) out.push(p);
  }
  return out.sort();
}

async function main() {
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async (scopeName) =>
      scopeName === 'source.refal'
        ? vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath)
        : null,
  });
  const grammar = await registry.loadGrammar('source.refal');

  // Every example: the tokens of each line, and the state at its end.
  const tokensOf = {};
  for (const file of refFiles(examples)) {
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    let stack = vsctm.INITIAL;
    const perLine = [];
    let stringAtLineEnd = 0;
    for (const line of lines) {
      const r = grammar.tokenizeLine(line, stack);
      perLine.push(r.tokens.map((t) => ({ text: line.substring(t.startIndex, t.endIndex), scopes: t.scopes })));
      stack = r.ruleStack;
      if (r.tokens.some((t) => t.endIndex >= line.length && t.scopes.includes('string.quoted.single.refal') &&
                         !t.scopes.includes('punctuation.definition.string.end.refal') && line.length > 0)) {
        stringAtLineEnd++;
      }
    }
    const name = path.relative(examples, file);
    tokensOf[name] = perLine;
    check(stack.depth === 1, name + ': a scope is still open at the end of the file (depth ' + stack.depth + ')');
    check(stringAtLineEnd === 0, name + ': ' + stringAtLineEnd + ' lines end inside a string');
  }

  const fixture = fs.readFileSync(path.join(__dirname, 'scopes.txt'), 'utf8').split('\n');
  for (const row of fixture) {
    if (row === '' || row.startsWith('#')) continue;
    const [where, text, scope] = row.split('\t');
    const [file, lineNumber] = where.split(':');
    const lines = tokensOf[file];
    const tokens = lines ? lines[Number(lineNumber) - 1] || [] : [];
    const token = tokens.find((t) => t.text.includes(text));
    check(token && token.scopes.includes(scope),
          where + ' ' + JSON.stringify(text) + ': expected ' + scope + ', got ' + (token ? token.scopes.join(' ') : 'no such token'));
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log('FAIL: ' + (e && e.stack ? e.stack : e));
  console.log(passed + ' passed, ' + (failed + 1) + ' failed');
  process.exit(1);
});
