function steps(n,   c) { c = 0; while (n != 1) { if (n % 2 == 1) n = 3 * n + 1; else n = n / 2; c++ } return c }
function digits(n,   s, i) { s = 0; for (i = n; i > 0; i = int(i / 10)) s += i % 10; return s }
BEGIN { for (i = 1; i <= 60000; i++) { t += steps(i); u += digits(i) } print t, u }
