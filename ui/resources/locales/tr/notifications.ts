export default {
  app: 'Velmora',
  newMessage: "Velmora'da yeni mesaj",
  incomingCall: 'Gelen arama',
  incomingCallFrom: 'Gelen arama: {{ad}}',
  newMessagesCount_one: '{{count}} yeni mesaj',
  newMessagesCount_other: '{{count}} yeni mesaj',
  missedCall: 'Cevapsız arama',
  missedCallFrom: 'Cevapsız arama: {{ad}}',
  watchdog: {
    title: 'Velmora yanıt vermiyor',
    body: 'Bildirimler durmuş olabilir — uygulamayı yeniden başlatın.',
  },
  toast: {
    localCacheCleared: 'Yerel önbellek temizlendi — sunucudan yeniden yükleniyor',
    mediaCacheCleared: 'Medya önbelleği temizlendi',
  },
  task: {
    assignedTitle: 'Görev · {{sohbet}}',
    assignedBody: '{{aktor}} size görev atadı: “{{baslik}}”',
    assignedMasked: 'Size bir görev atandı',
  },
};
