// Every interface text in the four languages, compiled into the front end.
import trCommon from './tr/common';
import trChat from './tr/chat';
import trCalls from './tr/calls';
import trSettings from './tr/settings';
import trAuth from './tr/auth';
import trNotifications from './tr/notifications';
import trErrors from './tr/errors';
import enCommon from './en/common';
import enChat from './en/chat';
import enCalls from './en/calls';
import enSettings from './en/settings';
import enAuth from './en/auth';
import enNotifications from './en/notifications';
import enErrors from './en/errors';
import frCommon from './fr/common';
import frChat from './fr/chat';
import frCalls from './fr/calls';
import frSettings from './fr/settings';
import frAuth from './fr/auth';
import frNotifications from './fr/notifications';
import frErrors from './fr/errors';
import ruCommon from './ru/common';
import ruChat from './ru/chat';
import ruCalls from './ru/calls';
import ruSettings from './ru/settings';
import ruAuth from './ru/auth';
import ruNotifications from './ru/notifications';
import ruErrors from './ru/errors';

export const LANGUAGES = ['tr', 'en', 'fr', 'ru'] as const;
export type Language = (typeof LANGUAGES)[number];

export const NAMESPACES = ['common', 'chat', 'calls', 'settings', 'auth', 'notifications', 'errors'] as const;
export type Namespace = (typeof NAMESPACES)[number];

export interface TextTree {
  readonly [key: string]: string | TextTree;
}

export const resources: Record<Language, Record<Namespace, TextTree>> = {
  tr: {
    common: trCommon,
    chat: trChat,
    calls: trCalls,
    settings: trSettings,
    auth: trAuth,
    notifications: trNotifications,
    errors: trErrors,
  },
  en: {
    common: enCommon,
    chat: enChat,
    calls: enCalls,
    settings: enSettings,
    auth: enAuth,
    notifications: enNotifications,
    errors: enErrors,
  },
  fr: {
    common: frCommon,
    chat: frChat,
    calls: frCalls,
    settings: frSettings,
    auth: frAuth,
    notifications: frNotifications,
    errors: frErrors,
  },
  ru: {
    common: ruCommon,
    chat: ruChat,
    calls: ruCalls,
    settings: ruSettings,
    auth: ruAuth,
    notifications: ruNotifications,
    errors: ruErrors,
  },
};
