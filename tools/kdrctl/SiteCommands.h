#pragma once
// The site forms of "update" and "read cards" (--all): every reader of the folder in one bus
// session. They live in cmd_site.cpp; the one-reader commands hand over to them.
namespace kdrctl {
class Context;
int siteUpdateRun(Context &ctx);
int siteReadRun(Context &ctx);
} // namespace kdrctl
