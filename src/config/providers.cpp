// The built-in list of e-mail providers that the account editor offers, read from its YAML text on
// every call.
#include "config/providers.h"

#include "util/json.h"
#include "util/yaml.h"

namespace odk::config {

namespace {

// The document as shipped. The account editor reads it only through load_providers().
constexpr std::string_view kProvidersYaml =
    R"yaml(# Email providers shown on the account setup page.
# Each provider fills in the IMAP settings and shows its setup steps.
# The app connects with implicit TLS, so ports must be TLS ports (usually 993).
# passwordUrl (optional): direct link to the app-password page; shown instead of helpUrl.
# signIn (optional): microsoft = Sign in with Microsoft (OAuth) instead of a password.
- id: gmail
  name: Gmail
  domains: [gmail.com, googlemail.com]
  imapHost: imap.gmail.com
  imapPort: 993
  username: Your full Gmail address
  passwordKind: App password (16 characters)
  helpUrl: https://support.google.com/accounts/answer/185833
  passwordUrl: https://myaccount.google.com/apppasswords
  steps:
    - Turn on 2-Step Verification at myaccount.google.com/security. App passwords are only available with it on.
    - Open myaccount.google.com/apppasswords.
    - Enter a name such as "Ondrake Rurarozida" and click Create.
    - Copy the 16-character password Google shows and paste it into Password below. Spaces don't matter.
    - IMAP is always enabled for Gmail, so no mail setting needs changing.
  notes: Google Workspace (work/school) accounts may have app passwords disabled by the admin.

- id: outlook
  name: Outlook / Hotmail / Microsoft 365
  domains: [outlook.com, hotmail.com, live.com, msn.com, hotmail.co.uk, live.co.uk]
  imapHost: outlook.office365.com
  imapPort: 993
  username: Filled in when you sign in
  passwordKind: Sign in with Microsoft (no password)
  steps:
    - Click Sign in with Microsoft below. The app shows a short code.
    - Open the Microsoft page the app links to, enter the code and sign in with your Outlook, Hotmail or Microsoft 365 account.
    - Microsoft asks whether Ondrake Rurarozida may read your email and stay signed in. Click Accept. The app only reads, it never changes or sends mail.
    - Back in the app, click Test connection, then Save account. The app stays signed in and renews the sign-in by itself.
  notes: Microsoft has turned off passwords and app passwords for mail apps, so Outlook accounts sign in on Microsoft's page instead. For a work or school Microsoft 365 account, pick this provider too; your organisation may need to allow the app first. Microsoft may show the app as "unverified".
  signIn: microsoft

- id: yahoo
  name: Yahoo Mail
  domains: [yahoo.com, yahoo.co.uk, yahoo.de, ymail.com, rocketmail.com]
  imapHost: imap.mail.yahoo.com
  imapPort: 993
  username: Your full Yahoo address
  passwordKind: App password
  helpUrl: https://help.yahoo.com/kb/SLN15241.html
  steps:
    - Sign in at login.yahoo.com and open Account info → Account security.
    - Click Generate app password (or Manage app passwords).
    - Enter a name such as "Ondrake Rurarozida" and click Generate password.
    - Copy the password and paste it into Password below.

- id: icloud
  name: iCloud Mail (Apple)
  domains: [icloud.com, me.com, mac.com]
  imapHost: imap.mail.me.com
  imapPort: 993
  username: Your iCloud Mail address (e.g. name@icloud.com)
  passwordKind: App-specific password
  helpUrl: https://support.apple.com/en-us/102654
  steps:
    - Make sure iCloud Mail is turned on for your Apple Account (Settings → [your name] → iCloud → Mail on an iPhone or Mac).
    - Two-factor authentication must be on for your Apple Account.
    - Sign in at account.apple.com and open Sign-In and Security → App-Specific Passwords.
    - Click Generate an app-specific password, name it "Ondrake Rurarozida", and confirm with your Apple Account password.
    - Copy the password (format xxxx-xxxx-xxxx-xxxx) and paste it into Password below.
  notes: The Apple Mail app itself isn't a mail provider. Use this option for iCloud addresses; for other accounts you read in Apple Mail, choose that account's provider.

- id: zoho
  name: Zoho Mail
  domains: [zoho.com, zohomail.com, zohomail.in]
  imapHost: imap.zoho.com
  imapPort: 993
  username: Your full Zoho address
  passwordKind: App-specific password (if 2FA is on), otherwise your Zoho password
  helpUrl: https://www.zoho.com/mail/help/imap-access.html
  steps:
    - In Zoho Mail, open Settings → Mail Accounts → IMAP and tick IMAP Access.
    - If two-factor authentication is on, open accounts.zoho.com → Security → App Passwords, click Generate New Password, and copy it.
    - Paste the password into Password below.
  notes: Accounts in other Zoho data centres use a regional server, e.g. imap.zoho.in (India) or imap.zoho.eu (EU). Change the IMAP server if the test fails.

- id: aol
  name: AOL Mail
  domains: [aol.com, aim.com]
  imapHost: imap.aol.com
  imapPort: 993
  username: Your full AOL address
  passwordKind: App password
  helpUrl: https://help.aol.com/articles/Create-and-manage-app-password
  steps:
    - Sign in at login.aol.com and open Account info → Account security.
    - Click Generate app password (or Manage app passwords).
    - Enter a name such as "Ondrake Rurarozida" and click Generate password.
    - Copy the password and paste it into Password below.

- id: gmx
  name: GMX
  domains: [gmx.com, gmx.de, gmx.net]
  imapHost: imap.gmx.com
  imapPort: 993
  username: Your full GMX address
  passwordKind: Your GMX password, or an app-specific password if 2FA is on
  helpUrl: https://support.gmx.com/pop-imap/toggle.html
  steps:
    - In GMX, open Email → Settings → POP3 & IMAP.
    - Enable Allow access via POP3 and IMAP and save.
    - If two-factor authentication is on, create an app-specific password in the security settings and use it below.
  notes: Accounts at gmx.de and gmx.net use imap.gmx.net as the IMAP server.

- id: fastmail
  name: Fastmail
  domains: [fastmail.com, fastmail.fm]
  imapHost: imap.fastmail.com
  imapPort: 993
  username: Your full Fastmail address
  passwordKind: App password
  helpUrl: https://www.fastmail.help/hc/en-us/articles/360058752854-App-passwords
  steps:
    - Open Settings → Privacy & Security → Connected apps & API tokens.
    - Next to App passwords, click Manage → New app password.
    - Choose access "Mail (IMAP/POP/SMTP)", name it "Ondrake Rurarozida", and generate it.
    - Copy the password and paste it into Password below.

- id: custom
  name: Other (IMAP)
  domains: []
  imapHost: ""
  imapPort: 993
  username: Usually your full email address
  passwordKind: Your mail password or an app password
  steps:
    - Look up your provider's IMAP settings. Search for "<provider> IMAP settings".
    - Enter the IMAP server and its SSL/TLS port (usually 993).
    - If your account uses two-factor authentication, create an app password with your provider and use it below.
    - Make sure IMAP access is enabled in your mail settings, then use Test connection.
)yaml";

// These are all the keys read_provider reads. Keys outside this list are skipped, so a new key
// added to the document is ignored until it is listed here and read below.
constexpr std::string_view kProviderKeys[] = {"id",          "name",     "domains",      "imapHost",
                                              "imapPort",    "username", "passwordKind", "helpUrl",
                                              "passwordUrl", "steps",    "notes",        "signIn"};

// Reads one entry of the sequence. `id`, `name`, `domains`, `imapHost`, `imapPort`, `username`,
// `passwordKind` and `steps` are required. `helpUrl`, `passwordUrl` and `notes` are optional and
// stay none when absent. `signIn` falls back to kPassword. Any missing required key or wrong type
// surfaces through finish(), and the entry then fails.
Result<EmailProvider> read_provider(const yaml::Node& node) {
  yaml::Record r(node, "struct EmailProvider", kProviderKeys, yaml::UnknownKeys::kSkip);
  EmailProvider p;
  p.id = r.required("id", yaml::read_text);
  p.name = r.required("name", yaml::read_text);
  // An empty list is accepted; the last entry in the shipped document has `domains: []`.
  p.domains = r.required("domains", yaml::read_text_list);
  // Empty text is accepted; the last entry has `imapHost: ""`, left for the user to fill in.
  p.imap_host = r.required("imapHost", yaml::read_text);
  // Every shipped entry has 993 here, the port used by the implicit TLS that the document's header
  // comment describes.
  p.imap_port = r.required("imapPort", yaml::read_u16);
  p.username = r.required("username", yaml::read_text);
  p.password_kind = r.required("passwordKind", yaml::read_text);
  p.help_url = r.optional("helpUrl", yaml::read_text);
  p.password_url = r.optional("passwordUrl", yaml::read_text);
  p.steps = r.required("steps", yaml::read_text_list);
  p.notes = r.optional("notes", yaml::read_text);
  // Only entries with a `signIn` key get something other than kPassword. sign_in_from_yaml turns
  // the text, such as `microsoft`, into the enum.
  p.sign_in = r.value_or("signIn", SignIn::kPassword, sign_in_from_yaml);
  // Errors from the required() calls above are reported here, so a partly filled `p` is never
  // returned.
  ODK_TRY(r.finish());
  return p;
}

}  // namespace

// The root must be a sequence of mappings. Each item goes through read_provider, and an error in
// any item makes the whole result an error.
Result<std::vector<EmailProvider>> parse_providers(std::string_view text) {
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text));
  return yaml::read_list(root, read_provider);
}

Result<std::vector<EmailProvider>> load_providers() {
  // The document is fixed: read once, on first use (safe from any thread).
  static const Result<std::vector<EmailProvider>> providers = parse_providers(kProvidersYaml);
  // The static result is const, so each call returns its own copy of the list.
  return providers;
}

// Writes all twelve keys on every call. Absent optional texts become JSON null rather than being
// left out, so the JSON always has the same shape.
void to_json(Json& out, const EmailProvider& p) {
  out = Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["domains"] = p.domains;
  out["imapHost"] = p.imap_host;
  out["imapPort"] = p.imap_port;
  out["username"] = p.username;
  out["passwordKind"] = p.password_kind;
  out["helpUrl"] = json::or_null(p.help_url);
  out["passwordUrl"] = json::or_null(p.password_url);
  out["steps"] = p.steps;
  out["notes"] = json::or_null(p.notes);
  // The sign-in kind is written as its name text from sign_in_name, not as a number.
  out["signIn"] = std::string(sign_in_name(p.sign_in));
}

}  // namespace odk::config
