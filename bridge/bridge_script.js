// The page side of the host bridge. Installed in every document of the page
// (before the document's own scripts, and once more into the default context
// of a document that was already there), so it must be safe to run twice:
// the second run keeps window.__GV and window.excmd and replaces the rest,
// except the calls in flight and their resolver, which the first run owns.
(function () {
  'use strict';

  // Global-variable cache, refilled by the host from its tokens after every load.
  window.__GV = window.__GV || {};

  // Promise callbacks of the calls waiting for the host, by request id. A
  // script of the page may call the host while it loads, before the host's
  // second run of this script: a fresh map (or resolver) would orphan those
  // calls, so an earlier run's map and resolver stay in charge.
  var earlier = window.__external_resolve;
  var pending = earlier && earlier.__pending instanceof Map ? earlier.__pending : new Map();

  // The host answers each call by evaluating this in the page.
  if (!earlier || earlier.__pending !== pending) {
    window.__external_resolve = function (id, ok, payload) {
      var entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(payload);
      else entry.reject(payload);
    };
    Object.defineProperty(window.__external_resolve, '__pending', { value: pending });
  }

  function makeId() {
    return Math.random().toString(36).slice(2);
  }

  // Text form of an optional argument: missing or falsy values become ''.
  function text(x) {
    return String(x || '');
  }

  function callNative(method, params) {
    var id = makeId();
    var request = JSON.stringify({ id: id, method: method, params: params || {} });
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      if (typeof window.nativeHost === 'function') {
        window.nativeHost(request);
      } else {
        pending.delete(id);
        console.log('NATIVE:' + request);
        reject({ error: 'nativeHost not available', method: method, id: id });
      }
    });
  }

  window.excmd = window.excmd || {};
  window.excmd.stepDone = function () {
    return callNative('StepDone', {});
  };
  window.excmd.stepFail = function (err) {
    return callNative('StepFail', { error: text(err) });
  };

  var external = {
    SetGlobalVar: function (name, value) {
      var v = value === null || value === undefined ? '' : String(value);
      window.__GV[name] = v;
      return callNative('SetGlobalVar', { key: String(name), value: v });
    },
    GetGlobalVar: function (name) {
      return callNative('GetGlobalVar', { key: String(name) });
    },
    GetGlobalVarSync: function (name) {
      var v = window.__GV[name];
      return typeof v === 'string' ? v : '';
    },
    ExecuteNative: function (name) {
      return callNative('ExecuteNative', { key: String(name) });
    },
    execScript: function (name) {
      return callNative('execScript', { key: String(name) });
    },
    SaveToPDF: function (path) {
      return callNative('SaveToPDF', { path: text(path) });
    },
    SaveToPNG: function (path, options) {
      var params = { path: text(path) };
      if (options && options.fullPage) params.fullPage = true;
      return callNative('SaveToPNG', params);
    },
    RunProgram: function (exe, arg) {
      return callNative('RunProgram', { exe: text(exe), args: text(arg) });
    },
    DownloadFile: function (url, path) {
      return callNative('DownloadFile', { url: text(url), path: text(path) });
    },
    Quit: function () {
      return callNative('Quit', {});
    },
    ShowDevTools: function () {
      return callNative('ShowDevTools', {});
    },
    GetPDFText: function () {
      return callNative('GetPDFText', {});
    },
    SavePDFText: function (path) {
      return callNative('SavePDFText', { path: text(path) });
    },
    OpenPDF: function (path) {
      return callNative('OpenPDF', { path: text(path) });
    },
    OpenPDF2: function (path1, path2) {
      return callNative('OpenPDF2', { path1: text(path1), path2: text(path2) });
    },
    PDFtoText: function (path1, path2) {
      return callNative('PDFtoText', { path1: text(path1), path2: text(path2) });
    },
    CDP: function (method, params, sessionId) {
      return callNative('CDP', {
        cdpMethod: text(method),
        cdpParams: params || {},
        sessionId: text(sessionId)
      });
    },
    GetLocation: function () {
      return Promise.resolve(location.href);
    }
  };
  window.external = external;

  console.log('CDP external bridge installed (all methods wired)');
})();
