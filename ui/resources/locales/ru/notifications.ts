export default {
  app: 'Velmora',
  newMessage: 'Новое сообщение в Velmora',
  incomingCall: 'Входящий звонок',
  incomingCallFrom: 'Входящий звонок: {{ad}}',
  newMessagesCount_one: '{{count}} новое сообщение',
  newMessagesCount_few: '{{count}} новых сообщения',
  newMessagesCount_many: '{{count}} новых сообщений',
  newMessagesCount_other: '{{count}} нового сообщения',
  missedCall: 'Пропущенный звонок',
  missedCallFrom: 'Пропущенный звонок: {{ad}}',
  watchdog: {
    title: 'Velmora не отвечает',
    body: 'Уведомления могли перестать приходить — перезапустите приложение.',
  },
  toast: {
    localCacheCleared: 'Локальный кэш очищен — данные загружаются с сервера заново',
    mediaCacheCleared: 'Кэш медиафайлов очищен',
  },
  task: {
    assignedTitle: 'Задача · {{sohbet}}',
    assignedBody: '{{aktor}} назначает вам задачу: «{{baslik}}»',
    assignedMasked: 'Вам назначена задача',
  },
};
