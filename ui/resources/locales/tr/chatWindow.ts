export default {
  window: {
    minimize: 'Küçült',
    maximize: 'Büyüt',
  },
  crash: {
    title: 'Beklenmedik bir sorun oluştu',
    body: 'Pencereyi yeniden yüklemek sorunu çoğu zaman giderir; mesajlar ve oturum bu cihazda güvende.',
    reload: 'Yeniden Yükle',
  },
};
