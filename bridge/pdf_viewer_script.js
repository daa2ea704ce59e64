// Evaluated in the session of Chromium's PDF viewer frame (awaitPromise):
// selects all text through the viewer's controller and reads the selection
// back. The viewer loads the document after the frame exists, so early tries
// may find no controller or an empty or partial selection; the loop stops once
// two non-empty reads in a row have the same length.
(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const errorText = (e) => (e && e.message ? String(e.message) : String(e));

  let bestText = '';
  let lastLength = -1;
  let stableCount = 0;
  let replyType = '';
  let messageId = '';
  let lastError = '';

  for (let attempt = 0; attempt < 30; attempt++) {
    try {
      const viewer = document.querySelector('pdf-viewer');
      if (!viewer) {
        lastError = 'pdf-viewer not found';
        await sleep(200);
        continue;
      }
      const controller = viewer.currentController;
      if (!controller) {
        lastError = 'currentController not found';
        await sleep(200);
        continue;
      }

      // Selection follows keyboard focus into the plugin.
      if (viewer.shadowRoot) {
        const plugin = viewer.shadowRoot.querySelector('#plugin');
        if (plugin) {
          try { plugin.focus(); } catch (e) { /* focus is only a help */ }
        }
      }
      try { viewer.focus(); } catch (e) { /* focus is only a help */ }

      try {
        controller.selectAll();
      } catch (e) {
        lastError = 'selectAll failed: ' + errorText(e);
        await sleep(200);
        continue;
      }

      await sleep(80);
      const reply = await controller.getSelectedText();
      const text = reply && reply.selectedText ? String(reply.selectedText) : '';
      if (text.length > bestText.length) bestText = text;
      if (reply && reply.type) replyType = String(reply.type);
      if (reply && reply.messageId !== null && reply.messageId !== undefined) messageId = String(reply.messageId);

      if (text) {
        stableCount = text.length === lastLength ? stableCount + 1 : 0;
        lastLength = text.length;
        if (stableCount >= 1) break;
      }
    } catch (e) {
      lastError = errorText(e);
    }
    await sleep(200);
  }

  const ok = bestText.length > 0;
  return {
    ok: ok,
    textLen: bestText.length,
    text: bestText,
    replyType: replyType,
    messageId: messageId,
    error: ok ? '' : lastError,
  };
})()
