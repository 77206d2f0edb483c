$6 == "error" { n++ } $5 > 400 { m++ } END { print n, m }
