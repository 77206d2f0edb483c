# Turns an INI file into shell variable assignments: key "host" in
# section [server] becomes SERVER_HOST="...". A switch with regular-
# expression labels sorts the lines; CSTART tells where "=" matched.
#   orvek -f ini2env.awk app.ini

function envname(text) {
  return strupr(stran(strim(text), "__", " ."));
}

{
  switch ($0) {
  case /^{_w}*([;#]|$)/:                # blank line or comment
    break;
  case /^\[.*\]{_w}*$/:                 # [section]
    section = envname(substr($0, 2, index($0, "]") - 2));
    break;
  case /=/:                             # key = value
    key = envname(substr($0, 1, CSTART - 1));
    value = strim(substr($0, CSTART + 1));
    printf "%s_%s=\"%s\"\n", section, key, value;
    count++;
    break;
  default:
    printf "# line %d not understood: %s\n", FNR, $0;
  }
}

END { printf "# %d settings\n", count; }
