export * from './types';
export * from './format';
export { systemEventText } from './systemEvents';
export * from './mappers';
export * from './activity';
export * from './previews';
export * from './permissions';
