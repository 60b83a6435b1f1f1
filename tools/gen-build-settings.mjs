// Writes ui/generated/build-settings.ts from config/build-settings.json when the native
// configure step has not written it, with the same checks as that step.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = path.join(root, 'ui/generated/build-settings.ts');

export function checkDomain(name, value) {
  if (typeof value !== 'string' || value === '') return `${name}: empty value`;
  if (value.startsWith('.') || value.endsWith('.')) return `${name} '${value}': leading or trailing dot`;
  if (/[A-Z]/.test(value)) return `${name} '${value}': upper case is not allowed`;
  if (value.includes(':')) return `${name} '${value}': a port is not allowed`;
  if (/^[0-9.]+$/.test(value) || value.startsWith('['))
    return `${name} '${value}': an IP address is not allowed`;
  if (!value.includes('.')) return `${name} '${value}': at least two labels are needed`;
  if (/(^|\.)localhost$/.test(value)) return `${name} '${value}': a name ending in localhost is not allowed`;
  if (!/^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$/.test(value))
    return `${name} '${value}': not a valid host name`;
  return null;
}

export function renderBuildSettings(template, settings) {
  const values = {
    VELMORA_BASE_DOMAIN: settings.baseDomain,
    VELMORA_STORAGE_DOMAIN: settings.storageDomain,
    VELMORA_UPDATE_HOST: settings.updateHost,
  };
  for (const [name, value] of Object.entries(values)) {
    const problem = checkDomain(name, value);
    if (problem) throw new Error(problem);
  }
  return template.replace(/@(VELMORA_[A-Z_]+)@/g, (m, key) => {
    if (!(key in values)) throw new Error(`build-settings.ts.in: unknown placeholder ${m}`);
    return values[key];
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (!fs.existsSync(out)) {
    try {
      const template = fs.readFileSync(path.join(root, 'config/build-settings.ts.in'), 'utf8');
      const settings = JSON.parse(fs.readFileSync(path.join(root, 'config/build-settings.json'), 'utf8'));
      fs.mkdirSync(path.dirname(out), { recursive: true });
      fs.writeFileSync(out, renderBuildSettings(template, settings));
    } catch (e) {
      console.error(`gen-build-settings: ${e.message}`);
      process.exit(1);
    }
  }
}
