# Sourced by the documents' tests: the blocks of the README they run.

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
