# Sourced by the documents' tests: the blocks of the README and of the manual
# page that they run as a user would type them.

# readme_block MARKER README: the fenced block that follows the line
# "<!-- MARKER -->" in README.
readme_block() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }
  ' "$2"
}

# unescape: the manual page's escapes turned back into plain characters.
unescape() { sed -e "s/\\\\(aq/'/g" -e 's/\\(ti/~/g' -e 's/\\-/-/g' -e 's/\\e/\\/g'; }

# manual_block MARKER PAGE: the .EX block that follows the comment line
# '.\" MARKER' in the manual page PAGE, as plain characters.
manual_block() {
  awk -v marker=".\\\\\" $1" '
    $0 == marker { found = 1; next }
    found == 1 && $0 == ".EX" { found = 2; next }
    found == 2 && $0 == ".EE" { exit }
    found == 2 { print }
  ' "$2" | unescape
}
