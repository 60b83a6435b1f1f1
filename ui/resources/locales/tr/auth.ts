export default {
  err: {
    network: 'Sunucuya ulaşılamadı · Bağlantınızı denetleyin',
  },
  backToLogin: 'Giriş ekranına dön',
  footer: 'Kapalı kurumsal ağ — yalnızca davetli kullanıcılar',
  reset: {
    code: {
      title: 'Doğrulama kodu',
      sub: '{{email}} adresine 6 haneli doğrulama kodu gönderdik.',
      verifyFailed: 'Kod doğrulanamadı · Yeniden deneyin',
      verifying: 'Doğrulanıyor…',
      verify: 'Doğrula',
      resendIn: 'Kodu yeniden gönder · {{saniye}} sn',
      resend: 'Kodu yeniden gönder',
    },
    email: {
      title: 'Şifrenizi mi unuttunuz?',
      sub: 'İş e-posta adresinizi girin; size bir doğrulama kodu gönderelim.',
      sendCode: 'Kod gönder',
    },
    new: {
      title: 'Yeni şifre belirleyin',
      sub: 'Hesabınız için güçlü bir şifre seçin.',
      updating: 'Güncelleniyor…',
      updatePassword: 'Şifreyi güncelle',
      failed: 'Şifre güncellenemedi · Yeniden deneyin',
    },
    done: {
      title: 'Şifreniz güncellendi',
      sub: 'Artık yeni şifrenizle giriş yapabilirsiniz.',
    },
    admin: {
      title: 'Şifre sıfırlama yöneticinizde',
      body: 'Çalışma alanı güvenlik politikası gereği şifre sıfırlama yalnızca yönetici tarafından yapılır.',
    },
  },
  invite: {
    verifying: 'Davet doğrulanıyor…',
    createPassword: 'Şifre oluştur',
    loadError: {
      title: 'Davet yüklenemedi',
      sub: 'Bağlantınızı denetleyip yeniden deneyin.',
    },
    fatal: {
      used: {
        title: 'Bu davet zaten kullanılmış',
        body: 'Bu davetle hesap zaten oluşturuldu. Hesabınızla giriş yapabilirsiniz.',
        cta: 'Giriş yap',
      },
      expired: {
        title: 'Davetin süresi dolmuş',
        body: 'Yeni bir davet için yöneticinize başvurun.',
        cta: 'Giriş ekranına git',
      },
      invalid: {
        title: 'Davet bağlantısı geçersiz',
        body: 'Bağlantıyı eksiksiz açtığınızdan emin olun ya da yöneticinizden yeni bir davet isteyin.',
        cta: 'Giriş ekranına git',
      },
    },
    err: {
      passwordPolicy: 'Şifre kurallara uymuyor',
      kvkkStale: 'Hukuki metin güncellendi · Yeni sürümü okuyup onaylayın',
      rateLimited: 'Çok fazla deneme · Kısa süre sonra yeniden deneyin',
      generic: 'Kayıt tamamlanamadı · Yeniden deneyin',
    },
    welcome: {
      greeting: 'Merhaba {{ad}}',
      invitedTo: 'çalışma alanına davet edildiniz',
    },
    active: {
      accountFallback: 'bu hesap',
      prefix: 'Bu cihazda ',
      tenantClause: ' ({{sirket}} çalışma alanı)',
      suffix:
        ' oturumu açık. Daveti tamamlamak için mevcut oturumu kapatmanız gerekir; bu bilgisayardaki mesajlar ve dosyalar silinir.',
      signOutContinue: 'Oturumu kapat ve devam et',
      signingOut: 'Oturum kapatılıyor…',
    },
    password: {
      title: 'Şifrenizi oluşturun',
      sub: '{{email}} için bir şifre belirleyin.',
      subFallback: 'Hesabınız için bir şifre belirleyin.',
      server: 'Hesabınız şu sunucuda oluşturulacak: {{adres}}',
      legalHeading: 'Hukuki metinler',
      docsLoading: 'Metinler yükleniyor…',
      docsError: 'Metinler yüklenemedi —',
      creating: 'Hesap oluşturuluyor…',
      createAndSignIn: 'Hesabı oluştur ve giriş yap',
    },
  },
  tenant: {
    heading: 'Çalışma alanınıza bağlanın',
    lastWorkspace: 'Son kullandığınız çalışma alanı',
    or: 'veya',
    orAddress: 'çalışma alanı adresini yazın',
    workspacePlaceholder: 'calisma-alani',
    continue: 'Devam et',
  },
  login: {
    workspaceFallback: 'çalışma-alanı',
    emailLabel: 'E-posta',
    emailPlaceholder: 'ad.soyad@sirketiniz.com.tr',
    passwordLabel: 'Şifre',
    signIn: 'Giriş yap',
    signingIn: 'Giriş yapılıyor…',
    forgotPassword: 'Şifremi unuttum',
    err: {
      rateLimited: 'Çok fazla deneme · {{dakika}} dk sonra yeniden deneyin',
      tenantNotFound: 'Çalışma alanı bulunamadı · Adresi denetleyin',
      hostUnsupported: 'Bir alan adı girin (ör. sohbet.sirketiniz.com.tr)',
      tenantSuspended: 'Çalışma alanı geçici olarak duraklatıldı',
      accountDisabled: 'Hesabınız devre dışı · Yöneticinize başvurun',
      badCredentials: 'E-posta veya şifre eşleşmedi · Yeniden deneyin',
    },
  },
  password: {
    placeholder: 'Şifre',
    rule: {
      min8: 'En az 8 karakter',
      case: 'Büyük ve küçük harf',
      digit: 'En az bir rakam',
    },
    strength: {
      weak: 'Zayıf',
      medium: 'Orta',
      strong: 'Güçlü',
    },
  },
  legal: {
    required: 'Zorunlu',
    optional: 'İsteğe bağlı',
    emptyText: 'Bu metin henüz yayımlanmadı.',
    optionalHint: 'Onay vermeseniz de hesabınızı kullanabilirsiniz.',
    acknowledge: 'Okudum',
    acknowledged: 'Okundu',
    source: {
      tenant: 'Şirket metni',
      default: 'Velmora varsayılanı',
      line: '{{kaynak}} · v{{surum}}',
    },
    check: {
      aydinlatma: 'Aydınlatma metnini okudum, kişisel verilerimin işlenmesi hakkında bilgilendirildim.',
      kullanim_kosullari: 'Kullanım Koşulları’nı okudum ve kabul ediyorum.',
      acik_riza: 'İsteğe bağlı işlemeler için açık rıza veriyorum.',
    },
    docTitle: {
      aydinlatma: 'Aydınlatma Metni',
      kullanim_kosullari: 'Kullanım Koşulları',
      acik_riza: 'Açık Rıza Metni',
    },
  },
};
