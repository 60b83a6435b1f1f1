export default {
  window: {
    minimize: 'Réduire',
    maximize: 'Agrandir',
  },
  crash: {
    title: 'Un problème inattendu est survenu',
    body: 'Recharger la fenêtre résout généralement le problème\u202f; vos messages et votre session sont en sécurité sur cet appareil.',
    reload: 'Recharger',
  },
};
