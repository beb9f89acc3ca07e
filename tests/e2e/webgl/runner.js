// The runtime side of the WebGL scenarios: the scenario named by SCENARIO runs on
// the first frame, against the window's context, and its record is logged.
var scenarioDone = false;
function gameTick() {
  if (scenarioDone) return;
  scenarioDone = true;
  var result;
  try {
    result = {record: runScenario(__gl, SCENARIO)};
  } catch (e) {
    result = {error: String(e) + '\n' + e.stack};
  }
  console.log('WEBGL-RESULT ' + JSON.stringify(result));
}
