// Validates glTF files with the Khronos glTF-Validator and prints one JSON report per line:
//   node validate_gltf.js VALIDATOR_MODULE_DIR FILE...
// Exit status 0 when every file was validated (whatever it holds), 1 when one could not be read.
'use strict';
const fs = require('fs');
const validator = require(process.argv[2]);

(async () => {
  for (const file of process.argv.slice(3)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
      maxIssues: 100,
    });
    const issues = report.issues;
    console.log(JSON.stringify({
      file,
      errors: issues.numErrors,
      warnings: issues.numWarnings,
      messages: issues.messages.map((m) => `${m.severity} ${m.code} ${m.pointer || ''}: ${m.message}`),
    }));
  }
})().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
