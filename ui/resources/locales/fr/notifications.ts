export default {
  app: "Velmora",
  newMessage: "Nouveau message dans Velmora",
  incomingCall: "Appel entrant",
  incomingCallFrom: "Appel entrant : {{ad}}",
  newMessagesCount_one: "{{count}} nouveau message",
  newMessagesCount_other: "{{count}} nouveaux messages",
  missedCall: "Appel manqué",
  missedCallFrom: "Appel manqué : {{ad}}",
  watchdog: {
    title: "Velmora ne répond pas",
    body: "Les notifications se sont peut-être arrêtées — redémarrez l'application.",
  },
  toast: {
    localCacheCleared: "Cache local vidé — rechargement depuis le serveur",
    mediaCacheCleared: "Cache des médias vidé",
  },
  task: {
    assignedTitle: "Tâche · {{sohbet}}",
    assignedBody: "{{aktor}} vous a attribué une tâche : « {{baslik}} »",
    assignedMasked: "Une tâche vous a été attribuée",
  },
};
