# The commands of a Markdown page, as scripts/check-readme.sh runs them: the lines of its indented
# code blocks (four spaces), in order, without the indentation. A line indented so is a command only
# where Markdown makes it code: after a blank line or another such line, and outside a list, where
# the indented lines that follow an item are that item's text (a nested item, its continued lines).
# A list ends at a line at the margin that follows a blank line and is no item itself.
#
#   awk -f scripts/lib/readme-commands.awk PAGE...
FNR == 1 { blank = 1; code = 0; list = 0 }
/^[ \t]*$/ { blank = 1; next }
/^    / {
  if (!list && (blank || code) && $0 ~ /^    [^ ]/) {
    print substr($0, 5)
    code = 1
  } else {
    code = 0
  }
  blank = 0
  next
}
{
  code = 0
  if ($0 ~ /^(   |  | )?([-*+]|[0-9]+[.)])([ \t]|$)/) list = 1
  else if (blank && $0 ~ /^[^ \t]/) list = 0
  blank = 0
}
