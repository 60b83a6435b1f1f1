export default {
  err: {
    network: 'Serveur injoignable · Vérifiez votre connexion',
  },
  backToLogin: 'Retour à la connexion',
  footer: "Réseau d'entreprise privé — utilisateurs invités uniquement",
  reset: {
    code: {
      title: 'Code de vérification',
      sub: 'Nous avons envoyé un code de vérification à 6 chiffres à {{email}}.',
      verifyFailed: 'Code non vérifié · Réessayez',
      verifying: 'Vérification…',
      verify: 'Vérifier',
      resendIn: 'Renvoyer le code · {{saniye}} s',
      resend: 'Renvoyer le code',
    },
    email: {
      title: 'Mot de passe oublié\u202f?',
      sub: 'Saisissez votre adresse e-mail professionnelle\u202f; nous vous enverrons un code de vérification.',
      sendCode: 'Envoyer le code',
    },
    new: {
      title: 'Définissez un nouveau mot de passe',
      sub: 'Choisissez un mot de passe robuste pour votre compte.',
      updating: 'Mise à jour…',
      updatePassword: 'Mettre à jour le mot de passe',
      failed: 'Le mot de passe n’a pas pu être modifié · Réessayez',
    },
    done: {
      title: 'Votre mot de passe a été mis à jour',
      sub: 'Vous pouvez maintenant vous connecter avec votre nouveau mot de passe.',
    },
    admin: {
      title: 'Réinitialisation par votre administrateur',
      body: "Selon la politique de sécurité de l'espace de travail, seul un administrateur peut réinitialiser les mots de passe.",
    },
  },
  invite: {
    verifying: "Vérification de l'invitation…",
    createPassword: 'Créer un mot de passe',
    loadError: {
      title: "Impossible de charger l'invitation",
      sub: 'Vérifiez votre connexion, puis réessayez.',
    },
    fatal: {
      used: {
        title: 'Cette invitation a déjà été utilisée',
        body: 'Un compte a déjà été créé avec cette invitation. Vous pouvez vous y connecter.',
        cta: 'Se connecter',
      },
      expired: {
        title: 'Cette invitation a expiré',
        body: 'Demandez une nouvelle invitation à votre administrateur.',
        cta: 'Aller à la connexion',
      },
      invalid: {
        title: "Lien d'invitation non valide",
        body: 'Vérifiez que vous avez ouvert le lien complet, ou demandez une nouvelle invitation à votre administrateur.',
        cta: 'Aller à la connexion',
      },
    },
    err: {
      passwordPolicy: 'Le mot de passe ne respecte pas les règles',
      kvkkStale: 'Un texte juridique a été mis à jour · Lisez et acceptez la nouvelle version',
      rateLimited: 'Trop de tentatives · Réessayez dans un instant',
      generic: 'Inscription impossible · Réessayez',
    },
    welcome: {
      greeting: 'Bonjour {{ad}}',
      invitedTo: 'vous invite à rejoindre son espace de travail',
    },
    active: {
      accountFallback: 'ce compte',
      prefix: 'Sur cet appareil, ',
      tenantClause: ' (espace de travail {{sirket}})',
      suffix:
        " est connecté. Pour finaliser l'invitation, vous devez fermer la session en cours\u202f; les messages et fichiers de cet ordinateur seront supprimés.",
      signOutContinue: 'Se déconnecter et continuer',
      signingOut: 'Déconnexion…',
    },
    password: {
      title: 'Créez votre mot de passe',
      sub: 'Définissez un mot de passe pour {{email}}.',
      subFallback: 'Définissez un mot de passe pour votre compte.',
      server: 'Votre compte sera créé sur ce serveur\u00a0: {{adres}}',
      legalHeading: 'Textes juridiques',
      docsLoading: 'Chargement des textes…',
      docsError: 'Impossible de charger les textes —',
      creating: 'Création du compte…',
      createAndSignIn: 'Créer le compte et se connecter',
    },
  },
  tenant: {
    heading: 'Connectez-vous à votre espace de travail',
    lastWorkspace: 'Votre dernier espace de travail',
    or: 'ou',
    orAddress: "saisissez l'adresse de l'espace de travail",
    workspacePlaceholder: 'espace-de-travail',
    continue: 'Continuer',
  },
  login: {
    workspaceFallback: 'votre-espace',
    emailLabel: 'E-mail',
    emailPlaceholder: 'prenom.nom@entreprise.fr',
    passwordLabel: 'Mot de passe',
    signIn: 'Se connecter',
    signingIn: 'Connexion…',
    forgotPassword: 'Mot de passe oublié',
    err: {
      rateLimited: 'Trop de tentatives · Réessayez dans {{dakika}} min',
      tenantNotFound: "Espace de travail introuvable · Vérifiez l'adresse",
      hostUnsupported: 'Saisissez un nom de domaine (p. ex. chat.votre-entreprise.fr)',
      tenantSuspended: "L'espace de travail est temporairement suspendu",
      accountDisabled: 'Votre compte est désactivé · Contactez votre administrateur',
      badCredentials: 'E-mail ou mot de passe incorrect · Réessayez',
    },
  },
  password: {
    placeholder: 'Mot de passe',
    rule: {
      min8: 'Au moins 8 caractères',
      case: 'Majuscules et minuscules',
      digit: 'Au moins un chiffre',
    },
    strength: {
      weak: 'Faible',
      medium: 'Moyen',
      strong: 'Robuste',
    },
  },
  legal: {
    required: 'Obligatoire',
    optional: 'Facultatif',
    emptyText: "Ce texte n'a pas encore été publié.",
    optionalHint: 'Vous pouvez utiliser votre compte sans donner ce consentement.',
    acknowledge: "J'ai lu",
    acknowledged: 'Lu',
    source: {
      tenant: "Texte de l'entreprise",
      default: 'Texte par défaut de Velmora',
      line: '{{kaynak}} · v{{surum}}',
    },
    check: {
      aydinlatma:
        "J'ai lu la notice d'information et j'ai été informé du traitement de mes données personnelles.",
      kullanim_kosullari: "J'ai lu et j'accepte les conditions d'utilisation.",
      acik_riza: 'Je donne mon consentement explicite aux traitements facultatifs.',
    },
    docTitle: {
      aydinlatma: "Notice d'information",
      kullanim_kosullari: "Conditions d'utilisation",
      acik_riza: 'Formulaire de consentement explicite',
    },
  },
};
