export default {
  app: 'Velmora',
  newMessage: 'New message in Velmora',
  incomingCall: 'Incoming call',
  incomingCallFrom: 'Incoming call: {{ad}}',
  newMessagesCount_one: '{{count}} new message',
  newMessagesCount_other: '{{count}} new messages',
  missedCall: 'Missed call',
  missedCallFrom: 'Missed call: {{ad}}',
  watchdog: {
    title: 'Velmora is not responding',
    body: 'Notifications may have stopped — restart the app.',
  },
  toast: {
    localCacheCleared: 'Local cache cleared — reloading from the server',
    mediaCacheCleared: 'Media cache cleared',
  },
  task: {
    assignedTitle: 'Task · {{sohbet}}',
    assignedBody: '{{aktor}} assigned you a task: “{{baslik}}”',
    assignedMasked: 'You were assigned a task',
  },
};
