// Runs after every page load (config.ini: LoadEndJS).
console.log('[example] loaded ' + location.href + ' with tokens ' + JSON.stringify(window.__GV));
