export default {
  app: 'Velmora',
  newMessage: 'Nouveau message dans Velmora',
  incomingCall: 'Appel entrant',
  incomingCallFrom: 'Appel entrant\u00a0: {{ad}}',
  newMessagesCount_one: '{{count}} nouveau message',
  newMessagesCount_other: '{{count}} nouveaux messages',
  missedCall: 'Appel manqué',
  missedCallFrom: 'Appel manqué\u00a0: {{ad}}',
  watchdog: {
    title: 'Velmora ne répond pas',
    body: "Les notifications se sont peut-être arrêtées — redémarrez l'application.",
  },
  toast: {
    localCacheCleared: 'Cache local vidé — rechargement depuis le serveur',
    mediaCacheCleared: 'Cache des médias vidé',
  },
  task: {
    assignedTitle: 'Tâche · {{sohbet}}',
    assignedBody: '{{aktor}} vous a attribué une tâche\u00a0: «\u00a0{{baslik}}\u00a0»',
    assignedMasked: 'Une tâche vous a été attribuée',
  },
};
