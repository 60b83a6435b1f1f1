export default {
  downloadFailed: 'Échec du téléchargement — réessayez',
  revealMissing: 'Fichier introuvable sur le disque — il a peut-être été déplacé ou supprimé',
  revealFailed: "Impossible d'ouvrir le dossier",
  linkOpenFailed: "Impossible d'ouvrir le lien",
  groupCreateFailed: 'Impossible de créer le groupe — vérifiez votre connexion et réessayez',
  callHistoryLoadFailed: "Impossible de charger l'historique des appels — réessayez",
  activityLoadFailed: "Impossible de charger l'activité — réessayez",
  olderMessagesLoadFailed: 'Impossible de charger les messages plus anciens — réessayez',
  chatGone: 'Cette discussion ne figure plus dans votre liste',
  messageUnreachable:
    "Message inaccessible — l'historique se télécharge en arrière-plan, réessayez dans un instant",
  photoRemoveFailed: 'Impossible de supprimer la photo',
  groupPhotoRemoveFailed: 'Impossible de supprimer la photo du groupe',
  statusUpdateFailed: 'Impossible de mettre à jour le statut',
  chatChangedNoAttach: "La discussion a changé — les fichiers n'ont pas été joints",
  offlineMarkFailed: 'Pas de connexion — impossible de marquer la discussion',
  offlineMuteFailed: 'Pas de connexion — impossible de modifier la mise en sourdine',
  chatDeleteUnsynced:
    "La suppression de la discussion n'a pas atteint le serveur — réessayez une fois connecté",
  originalNotLoaded: "Le message d'origine n'est pas chargé — remontez dans la discussion",
  removedFromGroup: 'Vous avez été retiré de ce groupe',
  attachLimit_one: "Vous pouvez joindre {{limit}} fichiers au maximum — {{count}} fichier n'a pas été ajouté",
  attachLimit_other:
    "Vous pouvez joindre {{limit}} fichiers au maximum — {{count}} fichiers n'ont pas été ajoutés",
  attachMediaOnly_one:
    "{{count}} fichier n'est ni une image ni une vidéo — pour ces types, utilisez l'option «\u00a0Fichier\u00a0»",
  attachMediaOnly_other:
    "{{count}} fichiers ne sont ni des images ni des vidéos — pour ces types, utilisez l'option «\u00a0Fichier\u00a0»",
  favoriteAddOffline: "Pas de connexion — impossible d'ajouter aux favoris",
  favoriteRemoveOffline: 'Pas de connexion — impossible de retirer des favoris',
  avatarNotImage: "Seuls les fichiers image peuvent servir d'avatar.",
  avatarTooBig: "L'image dépasse la limite de 10 Mo.",
  delete: {
    windowExpired: 'Délai de suppression dépassé — ce message ne peut plus être supprimé pour tous',
    notOwn: 'Vous ne pouvez supprimer pour tous que vos propres messages',
    alreadyDeleted: 'Ce message a déjà été supprimé',
    notFound: 'Message introuvable',
    offline: "Pas de connexion — le message n'a pas pu être supprimé pour tous",
    generic: 'Impossible de supprimer le message pour tous — réessayez',
  },
};
