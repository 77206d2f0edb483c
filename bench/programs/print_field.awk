{ print $3 }
