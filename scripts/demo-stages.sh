# Sourced by the demo scripts: `stage TITLE COMMAND...` runs one preparation
# stage quietly, printing "TITLE ... done"; when it fails it shows what the
# stage printed and ends the demo. Needs $build_log, where the output of
# every stage is kept.
stage() {
  title=$1
  shift
  printf '%s ... ' "$title"
  if "$@" >>"$build_log" 2>&1; then
    echo "done"
  else
    echo "failed"
    echo
    cat "$build_log"
    echo
    echo "The demo needs this stage; its output is also in $build_log"
    exit 1
  fi
}
