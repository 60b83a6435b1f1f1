export default {
  err: {
    network: "Couldn't reach the server · Check your connection",
  },
  backToLogin: 'Back to sign-in',
  footer: 'Private corporate network — invited users only',
  reset: {
    code: {
      title: 'Verification code',
      sub: 'We sent a 6-digit verification code to {{email}}.',
      verifyFailed: "Couldn't verify the code · Try again",
      verifying: 'Verifying…',
      verify: 'Verify',
      resendIn: 'Resend code · {{saniye}} s',
      resend: 'Resend code',
    },
    email: {
      title: 'Forgot your password?',
      sub: "Enter your work email address and we'll send you a verification code.",
      sendCode: 'Send code',
    },
    new: {
      title: 'Set a new password',
      sub: 'Choose a strong password for your account.',
      updating: 'Updating…',
      updatePassword: 'Update password',
      failed: 'The password could not be updated · Try again',
    },
    done: {
      title: 'Your password has been updated',
      sub: 'You can now sign in with your new password.',
    },
    admin: {
      title: 'Your admin resets passwords',
      body: 'Under the workspace security policy, passwords can only be reset by an admin.',
    },
  },
  invite: {
    verifying: 'Verifying invitation…',
    createPassword: 'Create password',
    loadError: {
      title: "Couldn't load the invitation",
      sub: 'Check your connection and try again.',
    },
    fatal: {
      used: {
        title: 'This invitation has already been used',
        body: 'An account has already been created with this invitation. You can sign in with it.',
        cta: 'Sign in',
      },
      expired: {
        title: 'This invitation has expired',
        body: 'Ask your admin for a new invitation.',
        cta: 'Go to sign-in',
      },
      invalid: {
        title: 'Invalid invitation link',
        body: 'Make sure you opened the complete link, or ask your admin for a new invitation.',
        cta: 'Go to sign-in',
      },
    },
    err: {
      passwordPolicy: "The password doesn't meet the rules",
      kvkkStale: 'A legal text has been updated · Read and accept the new version',
      rateLimited: 'Too many attempts · Try again shortly',
      generic: "Couldn't complete registration · Try again",
    },
    welcome: {
      greeting: 'Hello {{ad}}',
      invitedTo: 'has invited you to its workspace',
    },
    active: {
      accountFallback: 'this account',
      prefix: 'On this device, ',
      tenantClause: ' ({{sirket}} workspace)',
      suffix:
        ' is signed in. To complete the invitation, you need to sign out of the current session; messages and files on this computer will be deleted.',
      signOutContinue: 'Sign out and continue',
      signingOut: 'Signing out…',
    },
    password: {
      title: 'Create your password',
      sub: 'Set a password for {{email}}.',
      subFallback: 'Set a password for your account.',
      server: 'Your account will be created on this server: {{adres}}',
      legalHeading: 'Legal texts',
      docsLoading: 'Loading texts…',
      docsError: "Couldn't load the texts —",
      creating: 'Creating account…',
      createAndSignIn: 'Create account and sign in',
    },
  },
  tenant: {
    heading: 'Connect to your workspace',
    lastWorkspace: 'Your last workspace',
    or: 'or',
    orAddress: 'enter your workspace address',
    workspacePlaceholder: 'workspace',
    continue: 'Continue',
  },
  login: {
    workspaceFallback: 'your-workspace',
    emailLabel: 'Email',
    emailPlaceholder: 'firstname.lastname@company.com',
    passwordLabel: 'Password',
    signIn: 'Sign in',
    signingIn: 'Signing in…',
    forgotPassword: 'Forgot password',
    err: {
      rateLimited: 'Too many attempts · Try again in {{dakika}} min',
      tenantNotFound: 'Workspace not found · Check the address',
      hostUnsupported: 'Enter a domain name (e.g. chat.yourcompany.com)',
      tenantSuspended: 'The workspace has been temporarily suspended',
      accountDisabled: 'Your account is disabled · Contact your admin',
      badCredentials: "Email or password didn't match · Try again",
    },
  },
  password: {
    placeholder: 'Password',
    rule: {
      min8: 'At least 8 characters',
      case: 'Upper- and lower-case letters',
      digit: 'At least one digit',
    },
    strength: {
      weak: 'Weak',
      medium: 'Medium',
      strong: 'Strong',
    },
  },
  legal: {
    required: 'Required',
    optional: 'Optional',
    emptyText: "This text hasn't been published yet.",
    optionalHint: 'You can use your account without giving this consent.',
    acknowledge: 'I have read it',
    acknowledged: 'Read',
    source: {
      tenant: 'Company text',
      default: 'Velmora default',
      line: '{{kaynak}} · v{{surum}}',
    },
    check: {
      aydinlatma:
        'I have read the privacy notice and been informed about the processing of my personal data.',
      kullanim_kosullari: 'I have read and accept the Terms of Use.',
      acik_riza: 'I give my explicit consent to optional processing.',
    },
    docTitle: {
      aydinlatma: 'Privacy Notice',
      kullanim_kosullari: 'Terms of Use',
      acik_riza: 'Explicit Consent Form',
    },
  },
};
