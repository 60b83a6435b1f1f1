export default {
  window: {
    minimize: 'Minimize',
    maximize: 'Maximize',
  },
  crash: {
    title: 'Something unexpected went wrong',
    body: 'Reloading the window usually fixes the problem; your messages and session are safe on this device.',
    reload: 'Reload',
  },
};
