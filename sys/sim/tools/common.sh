# Shared by the stand-ins for the system's tools: where they keep their state and the record
# of every run. Sourced, not run.
#
# The folder: LUMVIK_SIM_DIR, else lumvik-sim-<uid> in XDG_RUNTIME_DIR (or /tmp), as
# scripts/run has it. tools.log there holds one line per run: the tool's name and arguments.
sim_dir=${LUMVIK_SIM_DIR:-${XDG_RUNTIME_DIR:-/tmp}/lumvik-sim-$(id -u)}
mkdir -p "$sim_dir" 2>/dev/null

record_run() {
  printf '%s\n' "$*" >>"$sim_dir/tools.log" 2>/dev/null
}

# The entries of a property list as lines "key<TAB>name<TAB>value" for the top dictionary's
# strings, integers and booleans, and "env<TAB>name<TAB>value" for its EnvironmentVariables;
# values unescaped.
plist_fields() {
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    function emit(value) {
      if (depth == 1) printf "key\t%s\t%s\n", key, unescape(value)
      else if (depth == 2 && name[2] == "EnvironmentVariables") printf "env\t%s\t%s\n", key, unescape(value)
    }
    BEGIN { RS = "<"; depth = 0 }
    {
      split($0, part, ">")
      tag = part[1]
      if (tag == "dict") { name[++depth] = key; key = ""; next }
      if (tag == "/dict") { depth--; next }
      if (tag == "key") { key = part[2]; next }
      if (tag == "string" || tag == "integer") { emit(part[2]); next }
      if (tag ~ /^true/) emit("true")
      if (tag ~ /^false/) emit("false")
    }
  ' "$1"
}
