# Writes the editors' language file (IN, JSON) as a script (OUT) that sets
# window.vorlaneLanguage.
file(READ ${IN} json)
file(WRITE ${OUT} "window.vorlaneLanguage = ${json};\n")
