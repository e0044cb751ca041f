// Starts refls, the language server of Refal for refrun, for every Refal
// file: diagnostics, navigation, completion, rename and formatting come
// from it; the colours from the TextMate grammar.
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration('refal').get('server.path') || 'refls';
  client = new LanguageClient(
    'refls',
    'Refal language server',
    { command, args: [] },
    { documentSelector: [{ scheme: 'file', language: 'refal' }] });
  client.start();
  context.subscriptions.push({ dispose: () => (client ? client.stop() : undefined) });
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
