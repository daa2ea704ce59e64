(async () => {
  const visits = await window.external.GetGlobalVar('visits');
  document.querySelector('#result').textContent = 'visits is still ' + visits;
  console.log('[example] second page read visits = ' + visits);
  return visits;
})()
