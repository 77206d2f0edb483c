import random
random.seed(42)
import os
os.chdir(os.path.dirname(os.path.abspath(__file__)))
d='data/'
# csv sales
with open(d+'sales.csv','w') as f:
    regions=['north','south','east','west','Zürich','São Paulo']
    for i in range(200):
        r=random.choice(regions)
        amt=round(random.uniform(-500,2000),2)
        qty=random.randint(0,50)
        note=random.choice(['','ok','late','refund','x'])
        f.write(f"{i+1},{r},{amt},{qty},{note}\n")
# passwd-like
with open(d+'passwd','w') as f:
    shells=['/bin/bash','/bin/sh','/usr/sbin/nologin','/bin/zsh','']
    for i in range(60):
        u=f"user{i}" if i%7 else f"svc_{i}"
        f.write(f"{u}:x:{1000+i*3 if i%5 else i}:{100+i%4}:{'User Number '+str(i) if i%3 else ''}:/home/{u}:{random.choice(shells)}\n")
# access log
with open(d+'access.log','w') as f:
    paths=['/','/index.html','/api/v1/items','/img/logo.png','/login','/search?q=a+b']
    for i in range(300):
        ip=f"10.0.{random.randint(0,3)}.{random.randint(1,20)}"
        st=random.choice([200,200,200,304,404,500,301])
        sz=random.randint(0,50000) if st!=304 else '-'
        f.write(f'{ip} - - [31/Dec/2026:{random.randint(0,23):02d}:{random.randint(0,59):02d}:{random.randint(0,59):02d} +0000] "GET {random.choice(paths)} HTTP/1.1" {st} {sz}\n')
# numbers
with open(d+'nums.txt','w') as f:
    for i in range(150):
        vals=[random.choice([str(random.randint(-1000,1000)), f"{random.uniform(-100,100):.3f}", '0', '-0', '1e3', '3.5e-2', '.5', '-.25', '007'][:7]) for _ in range(random.randint(1,6))]
        f.write(' '.join(vals)+'\n')
# text with blank lines, tabs, non-ascii
with open(d+'text.txt','w') as f:
    words="the quick brown fox jumps over lazy dog café naïve résumé Ärger élan THE Quick".split()
    for i in range(120):
        if i%9==0: f.write('\n'); continue
        n=random.randint(1,12)
        sep=random.choice([' ','  ','\t',' \t '])
        line=sep.join(random.choice(words) for _ in range(n))
        if i%11==0: line='   '+line+'  '
        f.write(line+'\n')
# key value
with open(d+'kv.txt','w') as f:
    for i in range(100):
        f.write(f"k{random.randint(1,15)}\t{random.randint(-50,50)}\t{random.choice(['a','b','c','']) }\n")
# join files
with open(d+'names.txt','w') as f:
    for i in range(1,21): f.write(f"{i} name{i}\n")
with open(d+'orders.txt','w') as f:
    for i in range(50): f.write(f"{random.randint(1,25)} {random.randint(1,99)}.{random.randint(0,99):02d}\n")
# paragraphs (multi-line records)
with open(d+'para.txt','w') as f:
    for i in range(15):
        f.write(f"Name: person{i}\nCity: town{i%4}\nAge: {20+i}\n\n")
# long lines
with open(d+'long.txt','w') as f:
    for i in range(20):
        f.write(' '.join(str(random.randint(0,99999)) for _ in range(random.randint(50,300)))+'\n')
# ini config
with open(d+'conf.ini','w') as f:
    for s in ['main','db','web']:
        f.write(f"[{s}]\n")
        for k in range(4): f.write(f"{s}_key{k} = value {k}  \n")
        f.write("; comment\n\n")
# decimals
with open(d+'money.txt','w') as f:
    for i in range(80):
        f.write(f"{random.choice(['A','B','C'])} {random.uniform(-99,999):.2f} {random.randint(1,9)}\n")
# everyday one-liners: a bit of everything, written out as it stands
with open(d+'mixed.txt','w') as f:
    f.write('''foo bar foo
  leading blanks and foo
\tleading tab baz foo
trailing blanks   
Beth 4.00 0
Dan 3.75 0
Kathy 4.00 10
Mark 5.00 20
Mary 5.50 22
Susie 4.25 18

continued line \\
and its rest
scarlet ruby puce red
baz without the other
AAA then BBB then CCC
CCC BBB AAA
a line that is rather long, longer than sixty-four characters, to be sure of it
-3 4 -5.5 x
duplicate
duplicate
last but one
the last line
''')
# odd input: bytes of every value but NUL and the blanks Orvek adds to the
# default separators (carriage return, form feed, vertical tab), short lines
with open(d+'bytes.bin','wb') as f:
    allowed=[b for b in range(1,256) if b not in (10,11,12,13)]
    for i in range(300):
        n=random.choice([0,1,3,20,80,200])
        f.write(bytes(random.choice(allowed) for _ in range(n))+b'\n')
# a CSV with empty fields, quoted commas, long and huge values
with open(d+'odd.csv','w') as f:
    for i in range(60):
        cols=[str(i), random.choice(['','x','  padded  ','"q,uoted"','9'*25,'-0.0','1e400','0.000001','abc'*40]),
              random.choice(['','','7','3.5','-12']), random.choice(['',''.join(random.choice('abc ,') for _ in range(random.randint(0,30)))])]
        f.write(','.join(cols)+',end\n')
# the classic small employee table: name, pay rate, hours worked
with open(d+'emp.data','w') as f:
    f.write('Beth\t4.00\t0\nDan\t3.75\t0\nKathy\t4.00\t10\nMark\t5.00\t20\nMary\t5.50\t22\nSusie\t4.25\t18\n'
            'Al\t3.00\t45\nVeronica\t6.25\t0\nLongfellow\t4.10\t12\nX\t2.00\t1\n')
# cheques to write out in words: number, payee, amount
with open(d+'checks.txt','w') as f:
    for i, (who, amt) in enumerate([('Mary', 1234.56), ('Dan', 0.5), ('Utility Co', 99999.99), ('Al', 10),
                                     ('Veronica', 111.11), ('Big One', 1000000), ('Small', 19.01), ('Mark', 700.70)]):
        f.write(f'{1001+i}\t{who}\t{amt}\n')
