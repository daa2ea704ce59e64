// Runs inside the page. EvalJS waits for the returned promise, so the step
// ends when the bridge has answered every call.
(async () => {
  await window.external.SetGlobalVar('visits', '1');
  const back = await window.external.GetGlobalVar('visits');
  document.querySelector('#note').textContent = 'Global variable visits = ' + back;
  await window.external.SaveToPDF('example.pdf');
  await window.external.SaveToPNG('example.png');
  return back;
})()
